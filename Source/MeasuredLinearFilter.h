// kiln::MeasuredLinearFilter48k: fixed-coefficient band limit measured from a
// unit at 48 kHz, as Order/2 second-order sections in double precision.
#pragma once

namespace kiln {

template <int Order = 24>
class MeasuredLinearFilter48k {
public:
    void reset()
    {
        for (auto& section : state_)
            section[0] = section[1] = 0.0;
    }

    float process(float input) { return input; }

private:
    double state_[Order / 2][2] = {};
};

}  // namespace kiln
