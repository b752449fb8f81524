// The make-up gain alone: 10^((make-up - reduction) / 20) with the make-up
// each voicing's calibrated curve of the Gain control, the same bits in
// lanes as one at a time, and a moved control or reduction followed as a
// fresh stage would.
#include <gtest/gtest.h>

#include <cmath>

#include "StageTest.h"
#include "stages/MakeUpGain.h"

using kiln::Parameters;
using kiln::stage::bitsOf;
using kiln::stage::MakeUpGain;

namespace {

MakeUpGain configured(bool vintage, float gainControl)
{
    Parameters p;
    p.vintage = vintage;
    MakeUpGain m;
    m.configure(p);
    m.follow(gainControl);
    return m;
}

float gainOf(MakeUpGain& m, float reduction)
{
    return m.gainFor<1>(reduction);
}

TEST(StageMakeUpGain, FollowsItsLaw)
{
    const struct {
        float control;
        bool vintage;
        double makeUpDb; // the calibrated make-up at whole dB, linear between
    } cases[] = {
        { 0.0f, false, 0.0 },
        { 1.0f, false, 1.2700347 },
        { 9.5f, false, (9.916115 + 12.155086) / 2.0 },
        { 20.0f, false, 20.94023 },
        { 30.0f, false, 27.879776 },
        { 40.0f, false, 27.879776 }, // the top holds
        { -0.1f, false, 0.0 }, // and the bottom
        { 1.0f, true, 1.3405691 },
        { 14.25f, true, 15.9541445 + (17.025984 - 15.9541445) * 0.25 },
        { 30.0f, true, 30.580118 },
    };
    for (const auto& c : cases) {
        for (double reduction : { 0.0, 6.0206, 17.5, 40.0 }) {
            MakeUpGain m = configured(c.vintage, c.control);
            const double expected = std::pow(10.0, (c.makeUpDb - reduction) / 20.0);
            EXPECT_NEAR(gainOf(m, static_cast<float>(reduction)), expected, expected * 2e-6)
                << c.control << " dB, vintage " << c.vintage << ", " << reduction << " dB";
        }
    }
    MakeUpGain unity = configured(false, 0.0f);
    EXPECT_EQ(gainOf(unity, 0.0f), 1.0f);
}

// A run of controls and reductions, some repeated: the stage that follows
// them gives the bits a fresh one gives, one at a time and in lanes.
TEST(StageMakeUpGain, FollowsMovesAndAgreesInLanes)
{
    const struct {
        float control, reduction;
    } run[] = { { 3.0f, 0.0f }, { 3.0f, 0.0f }, { 3.0f, 4.5f }, { 7.25f, 4.5f }, { 7.25f, 4.5f },
        { 0.0f, 4.5f }, { 0.0f, 0.0f }, { 29.9f, 12.0f }, { 3.0f, 0.0f } };
    for (bool vintage : { false, true }) {
        MakeUpGain moving = configured(vintage, 0.0f);
        for (const auto& r : run) {
            moving.follow(r.control);
            MakeUpGain fresh = configured(vintage, r.control);
            const float one = gainOf(fresh, r.reduction);
            EXPECT_EQ(bitsOf(gainOf(moving, r.reduction)), bitsOf(one))
                << r.control << " dB, " << r.reduction << " dB";

            using Two = kiln::lanes::Floats<2>;
            using Four = kiln::lanes::Floats<4>;
            const float reductions[4] = { r.reduction, 0.0f, r.reduction, 30.0f };
            float two[2], four[4];
            Two::store(two, fresh.gainFor<2>(Two::load(reductions)));
            Four::store(four, fresh.gainFor<4>(Four::load(reductions)));
            for (int i = 0; i < 4; ++i) {
                MakeUpGain single = configured(vintage, r.control);
                const float expected = gainOf(single, reductions[i]);
                if (i < 2) {
                    EXPECT_EQ(bitsOf(two[i]), bitsOf(expected)) << "lane " << i << " of 2";
                }
                EXPECT_EQ(bitsOf(four[i]), bitsOf(expected)) << "lane " << i << " of 4";
            }
        }
    }
}

} // namespace
