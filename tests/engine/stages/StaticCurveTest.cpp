// The static curve alone: no reduction below the knee, the ratio's slope
// above it and a smooth bend between; the slope rises with the ratio and
// is continuous across it; a higher threshold never reduces more; and the
// curve follows a moved ratio or threshold as a fresh one would.
#include <gtest/gtest.h>

#include <cmath>

#include "stages/StaticCurve.h"

using kiln::Parameters;
using kiln::stage::StaticCurve;

namespace {

StaticCurve curveAt(float thresholdDb, float ratio, bool vintage, int timing)
{
    Parameters p;
    p.vintage = vintage;
    p.timing = timing;
    StaticCurve k;
    k.configure(p, 0.0f);
    k.follow(thresholdDb, ratio);
    return k;
}

float levelOf(double db)
{
    return static_cast<float>(std::pow(10.0, db / 20.0));
}

float targetAt(const StaticCurve& k, double db)
{
    return k.targetFor<1>(levelOf(db));
}

// A sweep in 0.01 dB steps from 20 dB under the knee to 30 dB over it.
TEST(StageStaticCurve, FlatBelowTheKneeSlopeAboveSmoothBetween)
{
    for (bool vintage : { false, true }) {
        for (int timing : { 0, 1 }) {
            for (float ratio : { 2.0f, 3.0f, 4.0f, 6.5f, 10.0f }) {
                for (float threshold : { -40.0f, -20.0f, 0.0f, 15.0f }) {
                    SCOPED_TRACE(::testing::Message()
                        << "vintage " << vintage << ", timing " << timing << ", ratio " << ratio
                        << ", threshold " << threshold);
                    const StaticCurve k = curveAt(threshold, ratio, vintage, timing);
                    const double line = k.line, half = k.curve.halfKnee, slope = k.curve.slope;
                    ASSERT_GT(slope, 0.0);
                    ASSERT_LT(slope, 1.0);
                    EXPECT_EQ(k.targetFor<1>(std::nextafter(k.quietLevel, 1.0f)), 0.0f);
                    float last = 0.0f;
                    for (int i = 0; i <= 100 * (50 + 2 * static_cast<int>(half)); ++i) {
                        const double db = line - half - 20.0 + 0.01 * i;
                        const float target = targetAt(k, db);
                        const double over = db - line;
                        if (over < -half - 0.001) {
                            ASSERT_EQ(target, 0.0f) << db << " dB";
                        }
                        if (over > half + 0.001) {
                            ASSERT_NEAR(target, slope * over, 2e-4 * (1.0 + over)) << db << " dB";
                        }
                        // Never down, never a jump: the bend meets both lines.
                        ASSERT_GE(target, last) << db << " dB";
                        ASSERT_LE(target - last, slope * 0.01 + 1e-4) << db << " dB";
                        last = target;
                    }
                }
            }
        }
    }
}

// The slope measured above the knee: each voicing's calibrated slope at
// ratios 2, 4 and 10, rising with the ratio and without a step at 4, where
// the two calibrated segments meet.
TEST(StageStaticCurve, SlopeRisesWithTheRatio)
{
    const auto slopeAt = [](float ratio, bool vintage) {
        const StaticCurve k = curveAt(-20.0f, ratio, vintage, 1);
        const double above = k.line + k.curve.halfKnee;
        return (targetAt(k, above + 25.0) - targetAt(k, above + 5.0)) / 20.0;
    };
    const struct {
        bool vintage;
        double at2, at4, at10;
    } voicings[]
        = { { false, 0.6101, 0.69359, 0.89082 }, { true, 0.5764068, 0.685797, 0.91896644 } };
    for (const auto& v : voicings) {
        SCOPED_TRACE(v.vintage ? "vintage" : "modern");
        EXPECT_NEAR(slopeAt(2.0f, v.vintage), v.at2, 1e-4);
        EXPECT_NEAR(slopeAt(4.0f, v.vintage), v.at4, 1e-4);
        EXPECT_NEAR(slopeAt(10.0f, v.vintage), v.at10, 1e-4);
        EXPECT_NEAR(slopeAt(3.999f, v.vintage), slopeAt(4.001f, v.vintage), 1e-4);
        double last = 0.0;
        for (float ratio = 2.0f; ratio <= 10.0f; ratio += 0.25f) {
            const double slope = slopeAt(ratio, v.vintage);
            EXPECT_GT(slope, last) << "ratio " << ratio;
            last = slope;
        }
        // Outside 2 ... 10 the ends hold.
        EXPECT_EQ(slopeAt(1.0f, v.vintage), slopeAt(2.0f, v.vintage));
        EXPECT_EQ(slopeAt(20.0f, v.vintage), slopeAt(10.0f, v.vintage));
    }
}

TEST(StageStaticCurve, HigherThresholdNeverReducesMore)
{
    for (bool vintage : { false, true }) {
        for (int timing : { 0, 2 }) {
            for (double db : { -50.0, -30.0, -10.0, 0.0, 6.0 }) {
                float last = 1e9f;
                for (float threshold = -40.0f; threshold <= 20.0f; threshold += 0.5f) {
                    const float target = targetAt(curveAt(threshold, 4.0f, vintage, timing), db);
                    EXPECT_LE(target, last) << db << " dB at threshold " << threshold;
                    last = target;
                }
                EXPECT_GT(targetAt(curveAt(-40.0f, 4.0f, vintage, timing), db), 0.0f) << db;
            }
        }
    }
}

// One curve following a run of moved settings gives, at each, the bits a
// curve set up afresh there gives.
TEST(StageStaticCurve, FollowsMovedSettingsAsAFreshCurve)
{
    const struct {
        float threshold, ratio;
    } settings[] = { { -20.0f, 4.0f }, { -20.0f, 7.0f }, { -35.0f, 7.0f }, { -35.0f, 2.5f },
        { 10.0f, 9.0f }, { 10.0f, 9.0f }, { -20.0f, 4.0f }, { -20.0f, 12.0f } };
    for (bool vintage : { false, true }) {
        for (int timing : { 0, 1 }) {
            StaticCurve moving = curveAt(0.0f, 3.0f, vintage, timing);
            for (const auto& s : settings) {
                moving.follow(s.threshold, s.ratio);
                const StaticCurve fresh = curveAt(s.threshold, s.ratio, vintage, timing);
                for (double db = -60.0; db <= 12.0; db += 0.5)
                    ASSERT_EQ(kiln::stage::bitsOf(targetAt(moving, db)),
                        kiln::stage::bitsOf(targetAt(fresh, db)))
                        << db << " dB at " << s.threshold << " dB, ratio " << s.ratio;
            }
        }
    }
}

} // namespace
