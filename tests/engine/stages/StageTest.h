// What the stages' own tests share: the rates they run at, a tone's
// amplitude, and the time a one-pole takes to cover 1 - 1/e of a step.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace stage_test {

constexpr double pi = 3.14159265358979323846;
constexpr double rates[] = { 44100.0, 48000.0, 96000.0 };

inline double dB(double ratio)
{
    return 20.0 * std::log10(ratio);
}

inline float sine(double amplitude, double hz, double rate, std::size_t n)
{
    return static_cast<float>(amplitude * std::sin(2.0 * pi * hz * static_cast<double>(n) / rate));
}

// The amplitude of the tone at `hz` in x[first, first + count), which
// holds a whole number of its periods.
inline double amplitudeAt(
    const std::vector<float>& x, std::size_t first, std::size_t count, double hz, double rate)
{
    double re = 0.0, im = 0.0;
    for (std::size_t n = first; n < first + count; ++n) {
        const double w = 2.0 * pi * hz * static_cast<double>(n) / rate;
        re += static_cast<double>(x[n]) * std::cos(w);
        im += static_cast<double>(x[n]) * std::sin(w);
    }
    return 2.0 * std::hypot(re, im) / static_cast<double>(count);
}

// Steps `step` (which returns the value after one more sample) until the
// value has covered 1 - 1/e of the way from `from` to `to`, and gives the
// time that took in seconds; -1 when it has not within `limit` samples.
template <typename Step>
double timeConstantOf(Step step, double from, double to, double rate, long limit)
{
    const double mark = to + (from - to) * std::exp(-1.0);
    for (long n = 1; n <= limit; ++n) {
        const double v = step();
        if (from < to ? v >= mark : v <= mark)
            return static_cast<double>(n) / rate;
    }
    return -1.0;
}

// How far timeConstantOf() may be from a one-pole's time constant: a
// sample, 0.2 %, and what the coefficient's rounding to float moves it by
// (half an ulp of 1, 2^-25, against 1 - a, about one over the time constant
// in samples).
inline double timeTolerance(double seconds, double rate)
{
    return 1.0 / rate + seconds * (0.002 + 3e-8 * rate * seconds);
}

// How far from its target a float one-pole y = t + (y - t) a may come to
// rest: where (y - t)(1 - a) is under half an ulp of t, a step rounds back
// to y. Twice that, for a time constant of `seconds`.
inline double restingTolerance(double target, double seconds, double rate)
{
    return std::fabs(target) * std::ldexp(1.0, -23) * seconds * rate;
}

} // namespace stage_test
