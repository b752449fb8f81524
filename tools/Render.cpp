#include "Render.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "Lv2Host.h"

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

// Sums over consecutive windows of a fixed number of frames, whatever the
// block size: a block of a second adds a hundred 10 ms windows, so the
// levels over time do not depend on --block.
struct Windows {
    int64_t length = 1;
    int64_t frames = 0;
    std::vector<double> sums;
    std::vector<uint64_t> counts;

    void reserveFor(int64_t frame)
    {
        size_t w = static_cast<size_t>(frame / length);
        if (w >= sums.size()) {
            sums.resize(w + 1, 0.0);
            counts.resize(w + 1, 0);
        }
    }
    // The squares of channel samples (either pointer may be null).
    void addSquares(const float* a, const float* b, size_t count)
    {
        for (size_t i = 0; i < count; ++i, ++frames) {
            reserveFor(frames);
            size_t w = static_cast<size_t>(frames / length);
            for (const float* channel : { a, b })
                if (channel != nullptr && std::isfinite(channel[i])) {
                    sums[w] += static_cast<double>(channel[i]) * static_cast<double>(channel[i]);
                    counts[w] += 1;
                }
        }
    }
    // One value held over count frames.
    void addHeld(double value, size_t count)
    {
        for (size_t i = 0; i < count; ++i, ++frames) {
            reserveFor(frames);
            size_t w = static_cast<size_t>(frames / length);
            sums[w] += value;
            counts[w] += 1;
        }
    }
    double mean(size_t w) const
    {
        return w < counts.size() && counts[w] > 0 ? sums[w] / static_cast<double>(counts[w]) : 0.0;
    }
};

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
        if (!std::isfinite(x)) {
            ++nonFinite;
            continue;
        }
        peak = std::max(peak, std::fabs(x));
        sumSquares += x * x;
        ++samples;
    }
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
            // An LV2 port tells its range: its far end from 0 is the top.
            float lo = 0.0f, hi = 0.0f;
            if (lv2host::controlRange(fx, i, lo, hi))
                reading.ceilingDb = std::max(
                    std::fabs(static_cast<double>(lo)), std::fabs(static_cast<double>(hi)));
            else if (fx->uniqueID == marrowlightId) {
                reading.normalisedOver30Db = true;
                reading.ceilingDb = marrowlightGainReductionSpanDb;
            }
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
    Clock::duration processTime {};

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

    const int64_t windowFrames
        = std::max<int64_t>(1, static_cast<int64_t>(rate * historyWindowSeconds));
    Windows inputWindows, outputWindows, readingWindows;
    inputWindows.length = outputWindows.length = readingWindows.length = windowFrames;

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
            if (job.inputChannels > 1)
                stats.input.add(right, count);
            inputWindows.addSquares(left, job.inputChannels > 1 ? right : nullptr, count);
            stats.inputFrames += n;
        }

        const auto processing = Clock::now();
        instance.process(static_cast<int32_t>(n));
        if (rightInstance != nullptr)
            rightInstance->process(static_cast<int32_t>(n));
        processTime += Clock::now() - processing;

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
            for (int c = 0; c < job.outputChannels; ++c)
                stats.output.add(channels[c], count);
            outputWindows.addSquares(
                channels[0], job.outputChannels > 1 ? channels[1] : nullptr, count);
            if (job.write && !job.write(channels, kept, error))
                return false;
            stats.outputFrames += kept;
        }

        // The reading is known once per block: it holds for the block.
        readingWindows.addHeld(grDb, static_cast<size_t>(n));

        if (job.progress && job.expectedFrames > 0)
            job.progress(
                static_cast<double>(stats.inputFrames) / static_cast<double>(job.expectedFrames));
    }
    size_t points = std::max(inputWindows.sums.size(), outputWindows.sums.size());
    stats.history.reserve(points);
    for (size_t w = 0; w < points; ++w) {
        auto db = [&](const Windows& windows) {
            return w < windows.sums.size() ? windowDb(windows.sums[w], windows.counts[w])
                                           : static_cast<float>(historyFloorDb);
        };
        stats.history.push_back(HistoryPoint {
            static_cast<float>(static_cast<double>(w) * static_cast<double>(windowFrames) / rate),
            db(inputWindows), db(outputWindows), static_cast<float>(readingWindows.mean(w)) });
    }
    stats.readingEveryFrames = block;
    stats.gainReductionCeilingDb = reading.ceilingDb;
    stats.gainReductionAtCeiling
        = reading.ceilingDb > 0.0 && stats.maxGainReductionDb >= reading.ceilingDb - 0.05;

    if (gainReductionFrames > 0)
        stats.meanGainReductionDb
            = gainReductionWeighted / static_cast<double>(gainReductionFrames);
    stats.audioSeconds = static_cast<double>(stats.inputFrames) / rate;
    stats.wallSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    stats.processSeconds = std::chrono::duration<double>(processTime).count();
    return true;
}

} // namespace render
