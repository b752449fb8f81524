// kiln::stage::Detector: the side chain's level, as the loudest key sample
// and its peak envelope.
#pragma once

#include <algorithm>
#include <cmath>

#include "../Parameters.h"
#include "Helpers.h"

namespace kiln::stage {

// The detector: the loudest side-chain channel with its sign, after the
// optional side-chain high-pass, and its peak envelope.
struct Detector {
    float keyX[2] = {}, keyY[2] = {}; // the high-pass's input and output, per channel
    float envelope = 0.0f;
    // This call's.
    float hpA = 0.0f, peakDecay = 0.0f;
    bool externalKey = false, keyHighPass = false;
    int keyChannels = 0;

    void reset()
    {
        for (int c = 0; c < 2; ++c)
            keyX[c] = keyY[c] = 0.0f;
        envelope = 0.0f;
    }

    // The key (the input's first two channels, or the external input's),
    // its high-pass and the envelope's fall for the timing mode.
    void configure(const Parameters& p, double rate, int numChannels, int externalChannels)
    {
        namespace cal = calibration;
        hpA = static_cast<float>(portable::exp((-cal::twoPi * p.sidechainHz) / rate));
        peakDecay
            = onePole(rate, p.timing == 0 ? cal::peakDecayFixedSeconds : cal::peakDecaySeconds);
        externalKey = p.sidechain == 1;
        keyHighPass = p.sidechainHz > 0.0f;
        keyChannels = externalKey ? std::min(externalChannels, 2) : std::min(numChannels, 2);
    }

    // The next envelope value for the input frame `dry`; `signedDetector`
    // gets the loudest key sample with its sign.
    template <int nc>
    KILN_STAGE float step(
        const float* dry, const float* const* external, int n, float& signedDetector)
    {
        if constexpr (nc == 2) {
            if (!externalKey)
                return stereoStep(dry, signedDetector);
        }
        // A stereo key: its two samples cleaned, then as the input's two.
        if (externalKey && keyChannels == 2 && external != nullptr && external[0] != nullptr
            && external[1] != nullptr) {
            const float key[2] = { clean(external[0][n]), clean(external[1][n]) };
            return stereoStep(key, signedDetector);
        }
        float detector = 0.0f;
        signedDetector = 0.0f;
        if (!externalKey && !keyHighPass) {
            for (int c = 0; c < nc; ++c) {
                if (std::fabs(dry[c]) > detector) {
                    detector = std::fabs(dry[c]);
                    signedDetector = dry[c];
                }
            }
        } else {
            // A bound known at compile time: the loop unrolls, and the
            // high-pass's states stay in registers.
            for (int c = 0; c < 2; ++c) {
                if (c == keyChannels)
                    break;
                float x;
                if (externalKey)
                    x = (external != nullptr && external[c] != nullptr) ? clean(external[c][n])
                                                                        : 0.0f;
                else
                    x = c < nc ? dry[c] : 0.0f; // one channel: c is 0 here
                if (keyHighPass) {
                    const float y = (x + keyY[c] - keyX[c]) * hpA;
                    keyX[c] = x;
                    keyY[c] = clean(y);
                    x = y;
                }
                if (std::fabs(x) > detector) {
                    detector = std::fabs(x);
                    signedDetector = x;
                }
            }
        }
        envelope = std::max(detector, envelope * peakDecay);
        return envelope;
    }

    // step() for both channels of the input as the key, written out: the
    // high-pass's states stay in registers, and the louder channel is
    // chosen by selections rather than branches, which the two channels'
    // turns at being the louder would mispredict. The selections give what
    // step()'s comparisons give: the first channel's sample unless its
    // magnitude is 0 (then +0), the second's where its magnitude is greater.
    KILN_STAGE float stereoStep(const float* dry, float& signedDetector)
    {
        float x0 = dry[0], x1 = dry[1];
        if (keyHighPass) {
            const float y0 = (x0 + keyY[0] - keyX[0]) * hpA;
            const float y1 = (x1 + keyY[1] - keyX[1]) * hpA;
            keyX[0] = x0;
            keyX[1] = x1;
            keyY[0] = clean(y0);
            keyY[1] = clean(y1);
            x0 = y0;
            x1 = y1;
        }
        const float m0 = std::fabs(x0), m1 = std::fabs(x1);
        const bool secondLouder = m1 > m0;
        signedDetector = secondLouder ? x1 : (m0 > 0.0f ? x0 : 0.0f);
        const float detector = secondLouder ? m1 : m0;
        envelope = std::max(detector, envelope * peakDecay);
        return envelope;
    }
};

} // namespace kiln::stage
