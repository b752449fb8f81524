// kiln::stage::DryPath: the delay-matched dry signal and the crossfade into
// the output.
#pragma once

#include <cstddef>

#include "../lanes/StereoSample.h"
#include "Helpers.h"
#include "Meters.h"

namespace kiln::stage {

using lanes::StereoSample;

// The dry path and the end of the wet one: the cleaned input delayed by the
// latency (both channels of a frame side by side), the crossfade of the
// processed signal with it, the output and its meter.
template <std::size_t latency> struct DryPath {
    static_assert((latency & (latency - 1)) == 0, "the ring wraps with a mask");
    float ring[latency][2] = {};
    int position = 0;

    void reset()
    {
        for (auto& frame : ring)
            frame[0] = frame[1] = 0.0f;
        position = 0;
    }

    // Frames [start, start + count) of the output from the processed
    // frames and the wet shares; each dry frame takes its delayed one's
    // place in the ring.
    template <int nc>
    KILN_STAGE void pass(const float* dryAt, const float* processed, const float* wetShareAt,
        float* const* channels, int start, int count, Meters& meter)
    {
        using Sample = lanes::AudioSample<nc>;
        constexpr float invChannels = nc == 2 ? 0.5f : 1.0f; // x * 0.5f is x / 2.0f, exactly
        int at = position;
        for (int i = 0; i < count; ++i) {
            const int n = start + i;
            const Sample delayed = Sample::load(ring[at]);
            Sample::load(dryAt + 2 * i).store(ring[at]);
            const Sample out = (delayed
                + (Sample::load(processed + 2 * i) - delayed) * Sample::of(wetShareAt[i]))
                                   .cleaned();
            const float first = out.first();
            channels[0][n] = first;
            float outPower = first * first;
            if constexpr (nc == 2) {
                const float second = out.second();
                channels[1][n] = second;
                outPower += second * second;
            }
            meter.output(outPower * invChannels);
            at = (at + 1) & static_cast<int>(latency - 1);
        }
        position = at;
    }
};

} // namespace kiln::stage
