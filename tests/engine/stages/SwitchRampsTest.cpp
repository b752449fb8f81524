// The switch ramps alone: which switch settings fade what out, and that
// each fade is click-free (a bounded step each sample, never back), lands
// exactly on its end in about 9.2 time constants of 3 ms and stays there.
#include <gtest/gtest.h>

#include <cmath>

#include "StageTest.h"
#include "stages/SwitchRamps.h"

using kiln::Parameters;
using kiln::stage::SwitchRamps;

namespace {

// The time constant the fade tests expect. At 48 kHz it is 144 samples, so a full fade's first
// step is 1 - exp(-1/144), about 0.0069.
constexpr double switchSeconds = 0.003;

// Applies one edit to default parameters, so a case differs from the fallbacks only in what its
// edit touches. The edit is a plain function pointer: a lambda passed here must capture nothing.
Parameters with(void (*edit)(Parameters&))
{
    Parameters p;
    edit(p);
    return p;
}

TEST(StageSwitchRamps, TargetsFollowTheSwitches)
{
    // The OFF points belong to the off side: 19.95 and -0.05 give 0, while 19.9 and -0.04 still
    // give 1. Power and Bypass act on the same ramp, and setting both gives 0 as well.
    const struct {
        const char* what;
        Parameters p;
        float compression, effect, makeUp;
    } cases[] = {
        { "fallbacks", with([](Parameters&) {}), 1.0f, 1.0f, 1.0f },
        { "Thresh at its OFF point", with([](Parameters& p) { p.thresholdDb = 19.95f; }), 0.0f,
            1.0f, 1.0f },
        { "Thresh at its top", with([](Parameters& p) { p.thresholdDb = 20.0f; }), 0.0f, 1.0f,
            1.0f },
        { "Thresh just below OFF", with([](Parameters& p) { p.thresholdDb = 19.9f; }), 1.0f, 1.0f,
            1.0f },
        { "Gain at its OFF point", with([](Parameters& p) { p.gainDb = -0.05f; }), 1.0f, 1.0f,
            0.0f },
        { "Gain at its bottom", with([](Parameters& p) { p.gainDb = -0.1f; }), 1.0f, 1.0f, 0.0f },
        { "Gain just above OFF", with([](Parameters& p) { p.gainDb = -0.04f; }), 1.0f, 1.0f, 1.0f },
        { "Power off", with([](Parameters& p) { p.power = false; }), 1.0f, 0.0f, 1.0f },
        { "Bypass", with([](Parameters& p) { p.bypass = true; }), 1.0f, 0.0f, 1.0f },
        { "Power off and Bypass", with([](Parameters& p) {
             p.power = false;
             p.bypass = true;
         }),
            1.0f, 0.0f, 1.0f },
    };
    for (const auto& c : cases) {
        SwitchRamps r;
        // No step follows the jump, so the values must already be exactly 0 or 1.
        r.jumpTo(c.p);
        EXPECT_EQ(r.compression, c.compression) << c.what;
        EXPECT_EQ(r.effect, c.effect) << c.what;
        EXPECT_EQ(r.makeUp, c.makeUp) << c.what;
    }
}

// Ties a switch's off edit to the ramp it fades. The fade tests rely on that edit sending the
// value to 0 and on default parameters sending it to 1.
struct Ramp {
    const char* what;
    void (*off)(Parameters&);
    float SwitchRamps::*value;
};

const Ramp ramps[] = {
    { "compression", [](Parameters& p) { p.thresholdDb = 20.0f; }, &SwitchRamps::compression },
    { "effect", [](Parameters& p) { p.bypass = true; }, &SwitchRamps::effect },
    { "make-up", [](Parameters& p) { p.gainDb = -0.1f; }, &SwitchRamps::makeUp },
};

// One sample of every ramp, as the engine steps them.
float stepped(SwitchRamps& r, float SwitchRamps::*value)
{
    // Both steps run once a sample whichever ramp is read, so a caller need not know which of them
    // moves it.
    r.stepCompression();
    r.stepOutput();
    return r.*value;
}

TEST(StageSwitchRamps, FadeWithoutClicksAndLand)
{
    for (double rate : stage_test::rates) {
        // The first step of a one-pole is its largest: 1 - a of the way.
        const double largestStep = 1.0 - std::exp(-1.0 / (switchSeconds * rate));
        for (const Ramp& ramp : ramps) {
            for (bool fadeOut : { true, false }) {
                SCOPED_TRACE(::testing::Message()
                    << ramp.what << (fadeOut ? " out" : " in") << " at " << rate << " Hz");
                const Parameters on;
                const Parameters off = with(ramp.off);
                SwitchRamps r;
                r.jumpTo(fadeOut ? on : off);
                // The jump has to come first, to place the ramp at its start; configure then gives
                // it the other end to head for.
                r.configure(fadeOut ? off : on, rate);
                // Read after configure, so the check below fails if configure itself moved the
                // value to its end.
                const float from = r.*ramp.value, to = fadeOut ? 0.0f : 1.0f;
                ASSERT_NE(from, to);
                float last = from;
                long landed = -1;
                // A ramp that has not landed within one second leaves landed at -1, and the lower
                // time bound below then fails.
                for (long n = 1; n <= static_cast<long>(rate) && landed < 0; ++n) {
                    const float v = stepped(r, ramp.value);
                    // The slack covers float rounding of values near 1.
                    ASSERT_LE(std::fabs(v - last), largestStep * 1.0001) << "step " << n;
                    ASSERT_LE(std::fabs(v - to), std::fabs(last - to)) << "step " << n;
                    if (v == to)
                        landed = n;
                    last = v;
                }
                // It snaps within 1e-4 of its end: ln 10^4 = 9.2 time constants.
                const double seconds = static_cast<double>(landed) / rate;
                // At 48 kHz the bounds are 1296 and 1368 samples, around an expected 1327.
                EXPECT_GE(seconds, 9.0 * switchSeconds);
                EXPECT_LE(seconds, 9.5 * switchSeconds);
                for (int n = 0; n < 1000; ++n)
                    ASSERT_EQ(stepped(r, ramp.value), to);
            }
        }
    }
}

// A switch flipped back mid-fade turns round where the fade has got to.
TEST(StageSwitchRamps, TurnRoundMidFade)
{
    const double rate = 48000.0;
    const double largestStep = 1.0 - std::exp(-1.0 / (switchSeconds * rate));
    for (const Ramp& ramp : ramps) {
        SCOPED_TRACE(ramp.what);
        const Parameters on;
        SwitchRamps r;
        r.jumpTo(on);
        r.configure(with(ramp.off), rate);
        // 100 samples of a 144-sample time constant leave exp(-100/144), about 0.5, well inside
        // the bounds checked next.
        for (int n = 0; n < 100; ++n)
            stepped(r, ramp.value);
        float last = r.*ramp.value;
        ASSERT_GT(last, 0.2f);
        ASSERT_LT(last, 0.8f);
        // Only the target changes here: a restart from 0 would fail the first check below, a jump
        // to 1 the second.
        r.configure(on, rate);
        long landed = -1;
        for (long n = 1; n <= 48000 && landed < 0; ++n) {
            const float v = stepped(r, ramp.value);
            ASSERT_GE(v, last) << "step " << n;
            // No slack is needed: with about half the way left, the largest step is about half the
            // bound.
            ASSERT_LE(v - last, largestStep) << "step " << n;
            if (v == 1.0f)
                landed = n;
            last = v;
        }
        EXPECT_GT(landed, 0);
    }
}

} // namespace
