// The measured grids of the engine's calibration, pinned point by point
// from the measurements as this test keeps them: a changed entry shows as
// the grid point it moved.
#include <gtest/gtest.h>

#include "EngineProbe.h"

using namespace engine_test;

namespace {

// The manual modes' colour depth at attack (rows) and release (columns)
// positions 0, 0.25, ..., 1, as measured on the cell.
constexpr float modernTimingColour[5][5] = {
    { 1.0f, 0.199415f, 0.048352f, 0.021965f, 0.012883f },
    { 0.174316f, 0.199633f, 0.048352f, 0.021965f, 0.012883f },
    { 0.003472f, 0.005726f, 0.013104f, 0.019824f, 0.011638f },
    { 0.002022f, 0.002091f, 0.002343f, 0.002772f, 0.003398f },
    { 0.002481f, 0.001997f, 0.00206f, 0.002177f, 0.00235f },
};
constexpr float vintageTimingColour[5][5] = {
    { 1.0f, 0.26635f, 0.051188f, 0.013916f, 0.00213f },
    { 0.999807f, 0.266353f, 0.051188f, 0.013916f, 0.00213f },
    { 0.023371f, 0.040804f, 0.051353f, 0.01381f, 0.00213f },
    { 0.003299f, 0.003469f, 0.006426f, 0.013851f, 0.002f },
    { 0.00184f, 0.001742f, 0.00253f, 0.005747f, 0.001969f },
};

// The depth the engine takes at each grid point is the measured one; the
// logarithm and exponential between them round to within a few ulps.
TEST(CalibrationGrid, TimingColourDepthAtEveryGridPoint)
{
    for (const bool vintage : { false, true }) {
        const float(&grid)[5][5] = vintage ? vintageTimingColour : modernTimingColour;
        for (int a = 0; a < 5; ++a)
            for (int r = 0; r < 5; ++r) {
                const float attack = 0.25f * static_cast<float>(a);
                const float release = 0.25f * static_cast<float>(r);
                const float depth = calibration::timingScale(attack, release, vintage);
                EXPECT_NEAR(depth, grid[a][r], grid[a][r] * 1e-5f)
                    << (vintage ? "Vintage" : "Modern")
                    << " timing colour depth at attack position " << attack << ", release position "
                    << release;
            }
    }
}

} // namespace
