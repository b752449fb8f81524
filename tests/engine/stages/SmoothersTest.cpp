// The smoothers alone: each continuous control glides to its setting with
// an 8 ms time constant at any rate, never past it, and settles where one
// more step moves no bit.
#include <gtest/gtest.h>

#include <cmath>

#include "StageTest.h"
#include "stages/Smoothers.h"

using kiln::Parameters;
using kiln::stage::Smoothers;

namespace {

constexpr double smoothingSeconds = 0.008;

struct Move {
    const char* what;
    float Parameters::*setting;
    float Smoothers::*value;
    float from, to;
};

constexpr Move moves[] = {
    { "threshold down", &Parameters::thresholdDb, &Smoothers::threshold, 0.0f, -40.0f },
    { "threshold up", &Parameters::thresholdDb, &Smoothers::threshold, -40.0f, 20.0f },
    { "ratio up", &Parameters::ratio, &Smoothers::ratio, 2.0f, 10.0f },
    { "ratio down", &Parameters::ratio, &Smoothers::ratio, 10.0f, 2.0f },
    { "gain up", &Parameters::gainDb, &Smoothers::gain, -0.1f, 30.0f },
    { "gain down", &Parameters::gainDb, &Smoothers::gain, 30.0f, 0.0f },
    { "mix down", &Parameters::mix, &Smoothers::mix, 1.0f, 0.3f },
    { "mix up", &Parameters::mix, &Smoothers::mix, 0.0f, 1.0f },
};

// A smoother resting at the move's start, set towards its end.
Smoothers movingFor(const Move& m, double rate)
{
    Parameters p;
    p.*m.setting = m.from;
    Smoothers s;
    s.jumpTo(p);
    p.*m.setting = m.to;
    s.configure(p, rate);
    return s;
}

TEST(StageSmoothers, GlideWithTheirTimeConstantAndNeverOvershoot)
{
    for (double rate : stage_test::rates) {
        for (const Move& m : moves) {
            SCOPED_TRACE(::testing::Message() << m.what << " at " << rate << " Hz");
            Smoothers s = movingFor(m, rate);
            Smoothers probe = s;
            const double tau = stage_test::timeConstantOf(
                [&] {
                    probe.step();
                    return static_cast<double>(probe.*m.value);
                },
                m.from, m.to, rate, static_cast<long>(rate));
            EXPECT_NEAR(tau, smoothingSeconds, stage_test::timeTolerance(smoothingSeconds, rate));

            // Each step closes on the setting and none crosses it.
            float distance = std::fabs(m.from - m.to);
            const long fiveTau = std::lround(5.0 * smoothingSeconds * rate);
            for (long n = 0; n < fiveTau; ++n) {
                s.step();
                const float v = s.*m.value;
                const float now = std::fabs(v - m.to);
                ASSERT_LE(now, distance) << "step " << n;
                ASSERT_TRUE(m.from < m.to ? v <= m.to : v >= m.to) << "step " << n << ": " << v;
                distance = now;
            }
            EXPECT_NEAR(distance / std::fabs(m.from - m.to), std::exp(-5.0), 0.0005);
        }
    }
}

// A mix heading for 0 lands on exactly 0 (the dry signal alone) once it is
// below 1e-5 of full, about 11.5 time constants, and not before.
TEST(StageSmoothers, MixSetToZeroLandsOnZero)
{
    for (double rate : stage_test::rates) {
        SCOPED_TRACE(rate);
        Parameters p;
        Smoothers s;
        s.jumpTo(p);
        p.mix = 0.0f;
        s.configure(p, rate);
        long landed = -1;
        for (long n = 1; n <= static_cast<long>(rate) && landed < 0; ++n) {
            s.step();
            if (s.mix == 0.0f)
                landed = n;
        }
        const double seconds = static_cast<double>(landed) / rate;
        EXPECT_GE(seconds, 11.0 * smoothingSeconds);
        EXPECT_LE(seconds, 12.0 * smoothingSeconds);
        for (int n = 0; n < 100; ++n)
            s.step();
        EXPECT_EQ(s.mix, 0.0f);
    }
}

// settled() says when the values can stay fixed for a whole call: never
// while one moves, and once it holds, the values sit at their settings
// and more steps leave every bit.
TEST(StageSmoothers, SettleAtTheirSettings)
{
    const double rate = 48000.0;
    Parameters p;
    Smoothers s;
    s.jumpTo(p);
    s.configure(p, rate);
    EXPECT_TRUE(s.settled()) << "at rest from the start";

    Parameters q;
    q.thresholdDb = -33.3f;
    q.ratio = 7.7f;
    q.gainDb = 12.1f;
    q.mix = 0.55f;
    s.configure(q, rate);
    long steps = 0;
    for (; !s.settled() && steps < static_cast<long>(rate); ++steps) {
        ASSERT_FALSE(s.threshold == q.thresholdDb && s.ratio == q.ratio && s.gain == q.gainDb
            && s.mix == q.mix)
            << "at its settings but not settled";
        s.step();
    }
    ASSERT_TRUE(s.settled()) << "not settled within a second";
    EXPECT_GT(steps, std::lround(5.0 * smoothingSeconds * rate)) << "settled while moving";
    const auto near = [&](float value, float setting) {
        return std::fabs(value - setting)
            <= stage_test::restingTolerance(setting, smoothingSeconds, rate);
    };
    EXPECT_TRUE(near(s.threshold, q.thresholdDb)) << s.threshold;
    EXPECT_TRUE(near(s.ratio, q.ratio)) << s.ratio;
    EXPECT_TRUE(near(s.gain, q.gainDb)) << s.gain;
    EXPECT_TRUE(near(s.mix, q.mix)) << s.mix;
    const Smoothers before = s;
    for (int n = 0; n < 1000; ++n)
        s.step();
    EXPECT_EQ(kiln::stage::bitsOf(s.threshold), kiln::stage::bitsOf(before.threshold));
    EXPECT_EQ(kiln::stage::bitsOf(s.ratio), kiln::stage::bitsOf(before.ratio));
    EXPECT_EQ(kiln::stage::bitsOf(s.gain), kiln::stage::bitsOf(before.gain));
    EXPECT_EQ(kiln::stage::bitsOf(s.mix), kiln::stage::bitsOf(before.mix));
}

} // namespace
