// The meters alone: input and output power each follow through a 300 ms
// one-pole at any rate, rising and falling alike and apart from each other.
#include <gtest/gtest.h>

#include "StageTest.h"
#include "stages/Meters.h"

using kiln::stage::Meters;

namespace {

// Drives one meter through a rise and a fall of its input power, then a rise of its output power,
// and measures each time constant at every test rate. The steps share the meter and depend on
// their order, since each starts from the level the one before left. Reset comes last and must
// clear all three readings.
TEST(StageMeters, PowerFollowsWithTheirBallistics)
{
    constexpr double meterSeconds = 0.3;
    for (double rate : stage_test::rates) {
        SCOPED_TRACE(rate);
        const long limit = static_cast<long>(2.0 * rate);
        const double tolerance = stage_test::timeTolerance(meterSeconds, rate);
        Meters m;
        m.configure(rate);
        EXPECT_NEAR(stage_test::timeConstantOf(
                        [&] {
                            m.input(0.25f);
                            return static_cast<double>(m.in);
                        },
                        0.0, 0.25, rate, limit),
            meterSeconds, tolerance);
        EXPECT_EQ(m.out, 0.0f) << "the output meter moved with the input";
        // Four more seconds are over 13 time constants, leaving less than 2e-6 of the step, so the
        // level has settled before the fall is measured.
        for (long n = 0; n < limit * 2; ++n)
            m.input(0.25f);
        EXPECT_NEAR(m.in, 0.25, stage_test::restingTolerance(0.25, meterSeconds, rate));
        EXPECT_NEAR(stage_test::timeConstantOf(
                        [&] {
                            m.input(0.0f);
                            return static_cast<double>(m.in);
                        },
                        m.in, 0.0, rate, limit),
            meterSeconds, tolerance);

        EXPECT_NEAR(stage_test::timeConstantOf(
                        [&] {
                            m.output(0.5f);
                            return static_cast<double>(m.out);
                        },
                        0.0, 0.5, rate, limit),
            meterSeconds, tolerance);

        // Set by hand so that reset has a nonzero reduction to clear.
        m.reduction = 3.0f;
        m.reset();
        EXPECT_EQ(m.in, 0.0f);
        EXPECT_EQ(m.out, 0.0f);
        EXPECT_EQ(m.reduction, 0.0f);
    }
}

} // namespace
