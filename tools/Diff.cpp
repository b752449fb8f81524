#include "Diff.h"

#include <cmath>
#include <vector>

#include "AudioFile.h"
#include "Render.h"

namespace render {

namespace {

constexpr int64_t diffBlockFrames = 4096;

} // namespace

double DiffResult::largestDb() const
{
    return toDbfs(largestDifference);
}

double DiffResult::rmsDb() const
{
    int64_t samples = frames * channels;
    if (samples == 0)
        return toDbfs(0.0);
    return toDbfs(std::sqrt(sumSquares / static_cast<double>(samples)));
}

bool diffFiles(const std::string& a, const std::string& b, DiffResult& result, std::string& error)
{
    AudioReader first, second;
    if (!first.open(a, error) || !second.open(b, error))
        return false;
    const AudioFormat& fa = first.format();
    const AudioFormat& fb = second.format();
    if (fa.sampleRateHz != fb.sampleRateHz) {
        error = "the files have different sample rates (" + std::to_string(fa.sampleRateHz)
            + " and " + std::to_string(fb.sampleRateHz) + " Hz); they cannot be compared";
        return false;
    }
    if (fa.channels != fb.channels) {
        error = "the files have different channel counts (" + std::to_string(fa.channels) + " and "
            + std::to_string(fb.channels) + "); they cannot be compared";
        return false;
    }
    if (fa.frames != fb.frames) {
        error = "the files have different lengths (" + std::to_string(fa.frames) + " and "
            + std::to_string(fb.frames) + " frames); they cannot be compared sample by sample";
        return false;
    }

    result = DiffResult {};
    result.channels = fa.channels;
    result.sampleRateHz = fa.sampleRateHz;
    const size_t channels = static_cast<size_t>(fa.channels);
    std::vector<float> x(static_cast<size_t>(diffBlockFrames) * channels);
    std::vector<float> y(x.size());
    for (;;) {
        int64_t n = first.read(x.data(), diffBlockFrames, error);
        if (n < 0)
            return false;
        int64_t m = second.read(y.data(), diffBlockFrames, error);
        if (m < 0)
            return false;
        if (n != m) {
            error = "the files ended at different frames; they cannot be compared";
            return false;
        }
        if (n == 0)
            break;
        for (size_t i = 0; i < static_cast<size_t>(n) * channels; ++i) {
            // Equal samples differ by nothing, equal infinities too (whose
            // difference would be NaN). A NaN on one side only is a
            // difference as large as any; NaN on both sides is none.
            double d = 0.0;
            if (x[i] != y[i]) {
                d = std::fabs(static_cast<double>(x[i]) - static_cast<double>(y[i]));
                if (std::isnan(d))
                    d = std::isnan(x[i]) && std::isnan(y[i]) ? 0.0 : HUGE_VAL;
            }
            if (d > 0.0)
                ++result.differingSamples;
            if (d > result.largestDifference) {
                result.largestDifference = d;
                result.largestAtFrame = result.frames + static_cast<int64_t>(i / channels);
                result.largestInChannel = static_cast<int>(i % channels);
            }
            result.sumSquares += d * d;
        }
        result.frames += n;
    }
    return true;
}

} // namespace render
