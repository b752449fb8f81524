// Sample-by-sample comparison of two audio files, for regression checks and
// for comparing the two targets' renders. Both files are read as floats in
// blocks; they must agree in rate, channel count and length.
#pragma once

#include <cstdint>
#include <string>

namespace render {

struct DiffResult {
    int64_t frames = 0;
    int channels = 0;
    int sampleRateHz = 0;
    double largestDifference = 0.0; // linear, 1.0 = full scale
    int64_t largestAtFrame = 0;
    int largestInChannel = 0;
    double sumSquares = 0.0;
    int64_t differingSamples = 0;
    double largestDb() const;
    double rmsDb() const;
};

// Answers false with a one-line reason when the files cannot be compared.
bool diffFiles(const std::string& a, const std::string& b, DiffResult& result, std::string& error);

} // namespace render
