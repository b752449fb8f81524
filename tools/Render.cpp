#include "Render.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace render {

namespace {

constexpr int32_t marrowlightId = 0x514D5256; // "QMRV"
constexpr double marrowlightGainReductionSpanDb = 30.0;
constexpr double historyWindowSeconds = 0.01;
// The plot's floor: quieter windows are drawn at this level.
constexpr double historyFloorDb = -120.0;

float windowDb(double sumSquares, uint64_t samples)
{
    if (samples == 0 || sumSquares <= 0.0)
        return static_cast<float>(historyFloorDb);
    double db = 10.0 * std::log10(sumSquares / static_cast<double>(samples));
    return static_cast<float>(std::max(db, historyFloorDb));
}

// Gathers the history in windows of a fixed length, whatever the block size.
struct HistoryWindow {
    int64_t windowFrames = 1;
    int64_t startFrame = 0;
    int64_t frames = 0;
    double inputSquares = 0.0, outputSquares = 0.0;
    uint64_t inputSamples = 0, outputSamples = 0;
    double gainReductionSum = 0.0;

    void flush(std::vector<HistoryPoint>& history, double rate)
    {
        if (frames == 0)
            return;
        history.push_back(HistoryPoint { static_cast<float>(static_cast<double>(startFrame) / rate),
            windowDb(inputSquares, inputSamples), windowDb(outputSquares, outputSamples),
            static_cast<float>(gainReductionSum / static_cast<double>(frames)) });
        startFrame += frames;
        frames = 0;
        inputSquares = outputSquares = 0.0;
        inputSamples = outputSamples = 0;
        gainReductionSum = 0.0;
    }
};

double squares(const float* samples, size_t count)
{
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i)
        sum += static_cast<double>(samples[i]) * static_cast<double>(samples[i]);
    return sum;
}

} // namespace

double toDbfs(double amplitude)
{
    if (!(amplitude > 0.0))
        return -std::numeric_limits<double>::infinity();
    return 20.0 * std::log10(amplitude);
}

void Level::add(const float* samplesIn, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        double x = static_cast<double>(samplesIn[i]);
        peak = std::max(peak, std::fabs(x));
        sumSquares += x * x;
    }
    samples += count;
}

double Level::rmsDb() const
{
    if (samples == 0)
        return -std::numeric_limits<double>::infinity();
    return toDbfs(std::sqrt(sumSquares / static_cast<double>(samples)));
}

GainReductionReading findGainReductionReading(const vsthost::Instance& instance)
{
    GainReductionReading reading;
    AEffect* fx = instance.effect();
    for (int i = 0; i < fx->numParams; ++i) {
        if (instance.parameterName(i) == "GR" && instance.parameterLabel(i) == "dB") {
            reading.parameterIndex = i;
            reading.normalisedOver30Db = fx->uniqueID == marrowlightId;
            break;
        }
    }
    return reading;
}

double readGainReductionDb(const vsthost::Instance& instance, const GainReductionReading& reading)
{
    if (!reading.available())
        return 0.0;
    AEffect* fx = instance.effect();
    if (reading.normalisedOver30Db)
        return static_cast<double>(fx->getParameter(fx, reading.parameterIndex))
            * marrowlightGainReductionSpanDb;
    std::string shown = instance.parameterDisplay(reading.parameterIndex);
    char* end = nullptr;
    double db = std::strtod(shown.c_str(), &end);
    return (end != shown.c_str() && std::isfinite(db)) ? std::fabs(db) : 0.0;
}

int reportedLatencyFrames(const vsthost::Instance& instance)
{
    return std::max(instance.effect()->initialDelay, 0);
}

bool runRender(vsthost::Instance& instance, vsthost::Instance* rightInstance, const RenderJob& job,
    RenderStats& stats, std::string& error)
{
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    const int32_t block = instance.maxBlockFrames();
    const double rate = instance.sampleRateHz();
    const size_t blockSize = static_cast<size_t>(block);

    stats = RenderStats {};
    // Read once started (resumed), and again after the first block below.
    stats.latencyFrames = reportedLatencyFrames(instance);
    stats.latencyCompensated = job.compensateLatency;
    int64_t toDrop = 0;
    int64_t tailLeft = 0;
    bool firstBlock = true;

    GainReductionReading reading = findGainReductionReading(instance);
    GainReductionReading rightReading;
    if (rightInstance != nullptr)
        rightReading = findGainReductionReading(*rightInstance);
    stats.gainReductionAvailable = reading.available();
    double gainReductionWeighted = 0.0;
    int64_t gainReductionFrames = 0;

    // A plug-in with fewer than two inputs or outputs gets and gives what it
    // has: its first input takes the left channel, its only output feeds
    // both; a second instance takes the right channel instead.
    std::vector<float> spareInput(blockSize, 0.0f);
    float* left = instance.inputCount() > 0 ? instance.input(0) : spareInput.data();
    std::vector<float> spareRight(blockSize, 0.0f);
    float* right = rightInstance != nullptr
        ? rightInstance->input(0)
        : (instance.inputCount() > 1 ? instance.input(1) : spareRight.data());
    std::vector<float> mono(job.outputChannels == 1 ? blockSize : 0);

    HistoryWindow window;
    window.windowFrames = std::max<int64_t>(1, static_cast<int64_t>(rate * historyWindowSeconds));

    bool inputEnded = false;
    for (;;) {
        if (job.interrupted != nullptr && *job.interrupted != 0) {
            error = "interrupted; nothing was written";
            return false;
        }
        int64_t n = 0;
        if (!inputEnded) {
            n = job.read(left, right, block, error);
            if (n < 0)
                return false;
            if (n == 0)
                inputEnded = true;
        }
        if (inputEnded) {
            if (tailLeft == 0)
                break;
            n = std::min<int64_t>(block, tailLeft);
            tailLeft -= n;
            std::fill(left, left + n, 0.0f);
            std::fill(right, right + n, 0.0f);
        } else {
            size_t count = static_cast<size_t>(n);
            stats.input.add(left, count);
            window.inputSquares += squares(left, count);
            window.inputSamples += count;
            if (job.inputChannels > 1) {
                stats.input.add(right, count);
                window.inputSquares += squares(right, count);
                window.inputSamples += count;
            }
            stats.inputFrames += n;
        }

        instance.process(static_cast<int32_t>(n));
        if (rightInstance != nullptr)
            rightInstance->process(static_cast<int32_t>(n));

        // This block's output already carries the latency the plug-in
        // reports now; a change after it cannot be undone in what was
        // written, so it is reported instead.
        int latency = reportedLatencyFrames(instance);
        if (firstBlock) {
            firstBlock = false;
            stats.latencyFrames = latency;
            toDrop = job.compensateLatency ? latency : 0;
            tailLeft = toDrop;
        } else if (latency != stats.latencyFrames && !stats.latencyChangedLater) {
            stats.latencyChangedLater = true;
            stats.laterLatencyFrames = latency;
            stats.latencyChangedAtFrame = stats.inputFrames;
        }

        double grDb = readGainReductionDb(instance, reading);
        if (rightInstance != nullptr)
            grDb = std::max(grDb, readGainReductionDb(*rightInstance, rightReading));
        if (reading.available()) {
            stats.maxGainReductionDb = std::max(stats.maxGainReductionDb, grDb);
            gainReductionWeighted += grDb * static_cast<double>(n);
            gainReductionFrames += n;
        }

        const float* outLeft = instance.output(0);
        const float* outRight = rightInstance != nullptr
            ? rightInstance->output(0)
            : (instance.outputCount() > 1 ? instance.output(1) : outLeft);
        int64_t skip = std::min(toDrop, n);
        toDrop -= skip;
        int64_t kept = n - skip;
        if (kept > 0) {
            size_t count = static_cast<size_t>(kept);
            const float* channels[2] = { outLeft + skip, outRight + skip };
            if (job.outputChannels == 1) {
                for (size_t i = 0; i < count; ++i)
                    mono[i] = 0.5f * (channels[0][i] + channels[1][i]);
                channels[0] = mono.data();
            }
            for (int c = 0; c < job.outputChannels; ++c) {
                stats.output.add(channels[c], count);
                window.outputSquares += squares(channels[c], count);
                window.outputSamples += count;
            }
            if (job.write && !job.write(channels, kept, error))
                return false;
            stats.outputFrames += kept;
        }

        window.frames += n;
        window.gainReductionSum += grDb * static_cast<double>(n);
        if (window.frames >= window.windowFrames)
            window.flush(stats.history, rate);

        if (job.progress && job.expectedFrames > 0)
            job.progress(
                static_cast<double>(stats.inputFrames) / static_cast<double>(job.expectedFrames));
    }
    window.flush(stats.history, rate);

    if (gainReductionFrames > 0)
        stats.meanGainReductionDb
            = gainReductionWeighted / static_cast<double>(gainReductionFrames);
    stats.audioSeconds = static_cast<double>(stats.inputFrames) / rate;
    stats.wallSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    return true;
}

} // namespace render
