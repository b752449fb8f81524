// The optical elements alone: the fast element's fixed times and share of
// the target, the slow one's times from the Attack and Release controls,
// each mode's choice between them, and their memory: both always run, so
// a mode switch finds the other one where the signal has taken it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "StageTest.h"
#include "stages/OpticalElements.h"

using kiln::Parameters;
using kiln::stage::OpticalElements;

namespace {

OpticalElements configured(int timing, double rate, float attackMs = 10.0f,
    float releaseSeconds = 0.3f, bool vintage = true)
{
    Parameters p;
    p.timing = timing;
    p.attackMs = attackMs;
    p.releaseSeconds = releaseSeconds;
    p.vintage = vintage;
    OpticalElements o;
    o.configure(p, rate);
    return o;
}

// "Fixed": 90 % of the target, rising in 1 ms and falling in 6 ms, at any
// rate and whatever the controls.
TEST(StageOpticalElements, FastElementHasItsFixedTimes)
{
    for (double rate : stage_test::rates) {
        SCOPED_TRACE(rate);
        OpticalElements o = configured(0, rate, 300.0f, 10.0f);
        const double rise = stage_test::timeConstantOf(
            [&] { return static_cast<double>(o.step(10.0f)); }, 0.0, 9.0, rate, 48000);
        EXPECT_NEAR(rise, 0.001, stage_test::timeTolerance(0.001, rate));
        for (int n = 0; n < static_cast<int>(rate); ++n)
            o.step(10.0f);
        EXPECT_NEAR(o.step(10.0f), 9.0, stage_test::restingTolerance(9.0, 0.001, rate));
        const double fall = stage_test::timeConstantOf(
            [&] { return static_cast<double>(o.step(0.0f)); }, 9.0, 0.0, rate, 48000);
        EXPECT_NEAR(fall, 0.006, stage_test::timeTolerance(0.006, rate));
    }
}

// "Manual": the whole target, with the slow element's times at the ends
// and the middle of the Attack (0.5 ... 300 ms) and Release (0.05 ... 10
// s) scales, for each voicing.
TEST(StageOpticalElements, SlowElementTimesFollowTheControls)
{
    const float middleAttackMs = 0.5f * std::sqrt(600.0f),
                middleRelease = 0.05f * std::sqrt(200.0f);
    const struct {
        float attackMs, releaseSeconds;
        bool vintage;
        double attack, release; // seconds
    } cases[] = {
        { 0.5f, 0.05f, false, 0.009, 0.018 },
        { 0.5f, 0.05f, true, 0.009, 0.018 },
        { middleAttackMs, middleRelease, false, 0.0757, 0.885 },
        { middleAttackMs, middleRelease, true, 0.018, 0.19 },
        { 300.0f, 10.0f, false, 0.6745, 6.19 },
        { 300.0f, 10.0f, true, 0.119, 8.47 },
    };
    const double rate = 44100.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
            << c.attackMs << " ms, " << c.releaseSeconds << " s, vintage " << c.vintage);
        OpticalElements o = configured(1, rate, c.attackMs, c.releaseSeconds, c.vintage);
        const long limit = static_cast<long>(10.0 * rate);
        const double attack = stage_test::timeConstantOf(
            [&] { return static_cast<double>(o.step(10.0f)); }, 0.0, 10.0, rate, limit);
        EXPECT_NEAR(attack, c.attack, stage_test::timeTolerance(c.attack, rate));
        o.slow = 10.0f; // held long enough to be there
        const double release = stage_test::timeConstantOf(
            [&] { return static_cast<double>(o.step(0.0f)); }, 10.0, 0.0, rate, limit);
        EXPECT_NEAR(release, c.release, stage_test::timeTolerance(c.release, rate));
    }
}

// A 20 ms burst of 12 dB, then nothing: "Fixed" follows the fast element,
// "Manual" the slow one, "Fix+Man" whichever reduces more, which is the
// fast one early in the burst and the slow one, its memory, after it.
TEST(StageOpticalElements, EachModeChoosesItsElement)
{
    const double rate = 48000.0;
    OpticalElements modes[3] = { configured(0, rate, 20.0f, 1.0f), configured(1, rate, 20.0f, 1.0f),
        configured(2, rate, 20.0f, 1.0f) };
    bool fastLed = false, slowLed = false;
    for (int n = 0; n < 48000; ++n) {
        const float target = n < 960 ? 12.0f : 0.0f;
        float selected[3];
        for (int m = 0; m < 3; ++m)
            selected[m] = modes[m].step(target);
        const OpticalElements& both = modes[2];
        ASSERT_EQ(selected[0], both.fast) << n;
        ASSERT_EQ(selected[1], both.slow) << n;
        ASSERT_EQ(selected[2], std::max(both.fast, both.slow)) << n;
        fastLed = fastLed || (n < 960 && both.fast > both.slow + 1.0f);
        slowLed = slowLed || (n > 960 && both.slow > both.fast + 1.0f);
    }
    EXPECT_TRUE(fastLed);
    EXPECT_TRUE(slowLed);
}

// A second of 10 dB in "Fixed", then "Manual": the slow element has been
// running all along and gives its 10 dB at once, without a fresh attack;
// and back.
TEST(StageOpticalElements, BothRunSoAModeSwitchFindsThemSettled)
{
    const double rate = 48000.0;
    Parameters p;
    p.timing = 0;
    OpticalElements o;
    o.configure(p, rate);
    for (int n = 0; n < 48000; ++n)
        o.step(10.0f);
    p.timing = 1;
    o.configure(p, rate);
    const double slowAttackSeconds = -1.0 / (rate * std::log(static_cast<double>(o.attack)));
    EXPECT_NEAR(o.step(10.0f), 10.0, stage_test::restingTolerance(10.0, slowAttackSeconds, rate));
    p.timing = 0;
    o.configure(p, rate);
    EXPECT_NEAR(o.step(10.0f), 9.0, stage_test::restingTolerance(9.0, 0.001, rate));

    o.reset();
    EXPECT_EQ(o.fast, 0.0f);
    EXPECT_EQ(o.slow, 0.0f);
}

} // namespace
