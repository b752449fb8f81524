// kiln::MeasuredLinearFilter48k: the band limit and phase of a measured unit,
// as a fixed cascade of Order/2 second-order sections.
//
// The coefficients are a 48 kHz design (band edge just below 20 kHz there)
// and are applied unchanged at every rate, so the edge moves with the rate.
// Sections run in transposed direct form II in double precision: the poles
// near the unit circle (radius up to about 0.946) would turn single-precision
// rounding into audible noise. The object holds nothing but its state words
// and is trivially copyable.
#pragma once

#include <cmath>

namespace kiln {

namespace measured_filter_detail {

// One row per section in processing order: b0, b1, b2, a0, a1, a2. The
// overall gain sits in section 0's numerator; a0 is 1 throughout and unused.
inline constexpr double order24[12][6] = {
    {7.4581858921225834e-05, 0.0043311026116626015, 0.024150760423144849, 1,
     -0.56787149314751251, 0.081863493535901818},
    {1, 4.1311446596958286, 3.9933483263338028, 1, -0.21758437718251589, 0.15044522394470641},
    {1, 2.1009792589946672, 1.1222264252663117, 1, -0.083769076474023152, 0.1797767780005281},
    {1, 0.79826546599314818, -0.24412034655975159, 1, 0.62594478261367181, 0.39159084966911717},
    {1, -0.11008883630354852, 0.12286885896427155, 1, 0.75997485351690819, 0.39509815715093288},
    {1, 2.0146907868281692, 1.0637906759537838, 1, 1.1837570854173656, 0.63756571153683306},
    {1, 1.9358858772473657, 1.0104693595385057, 1, 1.2526795088065938, 0.68148677991617213},
    {1, -1.6590345956217707, 0.71044921154604368, 1, -1.6590348932104486, 0.71044941147881935},
    {1, -0.76815094045571497, 0.86436984428916297, 1, -0.76815092396576001, 0.86436984194461486},
    {1, -1.5616591048977089, 0.86852132559063744, 1, -1.5616590756070279, 0.86852133202432857},
    {1, 0.96469740700240636, 0.40707463476053163, 1, 1.5438577837182281, 0.8888527036689382},
    {1, 1.6460284241682583, 0.73825533003367472, 1, 1.5523441157350277, 0.89434616606912853},
};

// A section whose two state words have both fallen below this is cleared,
// so a decaying tail ends in exact silence instead of crawling towards the
// denormals.
inline constexpr double flushBelow = 1e-30;

}  // namespace measured_filter_detail

template <int Order = 24>
class MeasuredLinearFilter48k {
    static_assert(Order == 24, "only the 24th-order measured set exists");

public:
    // Group delay is about 3.55 samples in the pass band; the engine rounds
    // it up for its dry path. Nothing reads these two: they document the
    // design.
    static constexpr unsigned latencySamples = 4;
    static constexpr double verifiedSampleRate = 48000.0;

    void reset()
    {
        for (auto& section : state_)
            section[0] = section[1] = 0.0;
    }

    float process(float input)
    {
        using measured_filter_detail::flushBelow;
        double value = input;
        for (int i = 0; i < sections; ++i) {
            const double* c = measured_filter_detail::order24[i];
            const double output = state_[i][0] + c[0] * value;
            double next0 = state_[i][1] + (c[1] * value - c[4] * output);
            double next1 = c[2] * value - c[5] * output;
            // Both words together: zeroing one word of a resonant section
            // while the other still rings feeds it a fresh impulse, and the
            // tail then cycles near the limit forever instead of ending.
            if (std::fabs(next0) < flushBelow && std::fabs(next1) < flushBelow)
                next0 = next1 = 0.0;
            state_[i][0] = next0;
            state_[i][1] = next1;
            value = output;
        }
        return static_cast<float>(value);
    }

private:
    static constexpr int sections = Order / 2;
    double state_[static_cast<unsigned>(sections)][2] = {};

    friend struct OptoDSPProbe;
};

}  // namespace kiln
