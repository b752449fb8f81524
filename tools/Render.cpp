#include "Render.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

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

GainReductionReading findGainReductionReading(const host::Plugin& plugin)
{
    GainReductionReading reading;
    for (int i = 0; i < plugin.parameterCount(); ++i) {
        if (plugin.parameterName(i) == "GR" && plugin.parameterUnit(i) == "dB") {
            reading.parameterIndex = i;
            // A parameter with a range tells it: its far end from 0 is the top.
            const host::ParameterInfo info = plugin.parameterInfo(i);
            if (info.hasRange)
                reading.ceilingDb = std::max(std::fabs(static_cast<double>(info.lo)),
                    std::fabs(static_cast<double>(info.hi)));
            else if (plugin.numericId() == marrowlightId) {
                reading.normalisedOver30Db = true;
                reading.ceilingDb = marrowlightGainReductionSpanDb;
            }
            break;
        }
    }
    return reading;
}

double readGainReductionDb(const host::Plugin& plugin, const GainReductionReading& reading)
{
    if (!reading.available())
        return 0.0;
    if (reading.normalisedOver30Db)
        return static_cast<double>(plugin.normalised(reading.parameterIndex))
            * marrowlightGainReductionSpanDb;
    std::string shown = plugin.parameterText(reading.parameterIndex);
    char* end = nullptr;
    double db = std::strtod(shown.c_str(), &end);
    return (end != shown.c_str() && std::isfinite(db)) ? std::fabs(db) : 0.0;
}

int reportedLatencyFrames(const host::Plugin& plugin)
{
    return std::max(plugin.latencyFrames(), 0);
}

namespace {

using Clock = std::chrono::steady_clock;

// Everything one render keeps between its blocks.
struct Pass {
    Pass(host::Plugin& plugin, host::Plugin* rightPlugin, const RenderJob& job, RenderStats& stats);

    host::Plugin& plugin;
    host::Plugin* rightPlugin;
    const RenderJob& job;
    RenderStats& stats;
    const size_t blockSize;
    host::ChannelBuffers channels, rightChannels;
    // A plug-in with fewer than two inputs or outputs gets and gives what it
    // has: its first input takes the left channel, its only output feeds
    // both; a second instance takes the right channel instead.
    std::vector<float> spareInput, spareRight, mono;
    float* left;
    float* right;
    // The key as read, and the key inputs of each instance it goes to.
    std::vector<float> keyLeft, keyRight;
    std::vector<float*> keyInputs;

    GainReductionReading reading, rightReading;
    double gainReductionWeighted = 0.0;
    int64_t gainReductionFrames = 0;

    bool inputEnded = false;
    bool firstBlock = true;
    int64_t toDrop = 0;
    int64_t tailLeft = 0;
    Clock::duration processTime {};

    int64_t windowFrames;
    Windows inputWindows, outputWindows, readingWindows;
};

// An instance's key inputs: the last of its inputs.
std::vector<float*> keyInputsOf(const host::Plugin& plugin, const host::ChannelBuffers& buffers)
{
    const size_t first = static_cast<size_t>(plugin.inputCount() - plugin.keyInputCount());
    return std::vector<float*>(
        buffers.in.begin() + static_cast<std::ptrdiff_t>(first), buffers.in.end());
}

Pass::Pass(host::Plugin& p, host::Plugin* r, const RenderJob& j, RenderStats& s)
    : plugin(p)
    , rightPlugin(r)
    , job(j)
    , stats(s)
    , blockSize(static_cast<size_t>(j.blockFrames))
    , channels(p, blockSize)
    , rightChannels(r != nullptr ? *r : p, r != nullptr ? blockSize : 0)
    , spareInput(blockSize, 0.0f)
    , spareRight(blockSize, 0.0f)
    , mono(j.outputChannels == 1 ? blockSize : 0)
    , left(p.inputCount() > 0 ? channels.in[0] : spareInput.data())
    , right(r != nullptr
              ? rightChannels.in[0]
              : (p.inputCount() - p.keyInputCount() > 1 ? channels.in[1] : spareRight.data()))
    , keyLeft(j.readKey ? blockSize : 0, 0.0f)
    , keyRight(j.readKey ? blockSize : 0, 0.0f)
    , reading(findGainReductionReading(p))
    , windowFrames(
          std::max<int64_t>(1, static_cast<int64_t>(j.sampleRateHz * historyWindowSeconds)))
{
    if (r != nullptr)
        rightReading = findGainReductionReading(*r);
    keyInputs = keyInputsOf(p, channels);
    if (r != nullptr)
        for (float* input : keyInputsOf(*r, rightChannels))
            keyInputs.push_back(input);
    inputWindows.length = outputWindows.length = readingWindows.length = windowFrames;
}

// The key's frames for the n of the input into each key input: a mono key
// into every one, a stereo key's channels into two, the two averaged into one.
bool nextKey(Pass& pass, int64_t n, std::string& error)
{
    if (!pass.job.readKey || pass.keyInputs.empty())
        return true;
    const size_t count = static_cast<size_t>(n);
    if (pass.inputEnded) {
        std::fill_n(pass.keyLeft.begin(), count, 0.0f);
        std::fill_n(pass.keyRight.begin(), count, 0.0f);
    } else {
        int64_t got = 0;
        while (got < n) {
            const int64_t m = pass.job.readKey(
                pass.keyLeft.data() + got, pass.keyRight.data() + got, n - got, error);
            if (m < 0)
                return false;
            if (m == 0) {
                error = pass.job.keyName + ": the key ended at frame "
                    + std::to_string(pass.stats.inputFrames + got)
                    + ", before the input did; nothing was written. Give a key at least as long "
                      "as the input (pad it with silence)";
                return false;
            }
            got += m;
        }
    }
    // Each instance has the same key inputs; one takes both channels' mean.
    const size_t perInstance
        = pass.rightPlugin != nullptr ? pass.keyInputs.size() / 2 : pass.keyInputs.size();
    for (size_t k = 0; k < pass.keyInputs.size(); ++k) {
        float* to = pass.keyInputs[k];
        const size_t which = perInstance > 0 ? k % perInstance : 0;
        for (size_t i = 0; i < count; ++i)
            to[i] = perInstance == 1 ? 0.5f * (pass.keyLeft[i] + pass.keyRight[i])
                                     : (which == 0 ? pass.keyLeft[i] : pass.keyRight[i]);
    }
    return true;
}

// The next block's frames into left and right: from the source, then the
// silence that flushes the latency's tail. 0 at the end, -1 on failure.
int64_t nextBlock(Pass& pass, std::string& error)
{
    int64_t n = 0;
    if (!pass.inputEnded) {
        n = pass.job.read(pass.left, pass.right, pass.job.blockFrames, error);
        if (n < 0)
            return -1;
        if (n == 0)
            pass.inputEnded = true;
    }
    if (!pass.inputEnded) {
        if (!nextKey(pass, n, error))
            return -1;
        size_t count = static_cast<size_t>(n);
        const bool stereo = pass.job.inputChannels > 1;
        pass.stats.input.add(pass.left, count);
        if (stereo)
            pass.stats.input.add(pass.right, count);
        pass.inputWindows.addSquares(pass.left, stereo ? pass.right : nullptr, count);
        pass.stats.inputFrames += n;
        return n;
    }
    n = std::min<int64_t>(pass.job.blockFrames, pass.tailLeft);
    pass.tailLeft -= n;
    std::fill(pass.left, pass.left + n, 0.0f);
    std::fill(pass.right, pass.right + n, 0.0f);
    if (!nextKey(pass, n, error))
        return -1;
    return n;
}

void processBlock(Pass& pass, int64_t n)
{
    const auto processing = Clock::now();
    pass.channels.process(pass.plugin, static_cast<int32_t>(n));
    if (pass.rightPlugin != nullptr)
        pass.rightChannels.process(*pass.rightPlugin, static_cast<int32_t>(n));
    pass.processTime += Clock::now() - processing;
}

// This block's output already carries the latency the plug-in reports now;
// a change after it cannot be undone in what was written, so it is reported
// instead.
void trackLatency(Pass& pass)
{
    RenderStats& stats = pass.stats;
    int latency = reportedLatencyFrames(pass.plugin);
    if (pass.firstBlock) {
        pass.firstBlock = false;
        stats.latencyFrames = latency;
        pass.toDrop = pass.job.compensateLatency ? latency : 0;
        pass.tailLeft = pass.toDrop;
    } else if (latency != stats.latencyFrames && !stats.latencyChangedLater) {
        stats.latencyChangedLater = true;
        stats.laterLatencyFrames = latency;
        stats.latencyChangedAtFrame = stats.inputFrames;
    }
}

// The reading is known once per block: it holds for the block.
void readGainReduction(Pass& pass, int64_t n)
{
    double grDb = readGainReductionDb(pass.plugin, pass.reading);
    if (pass.rightPlugin != nullptr)
        grDb = std::max(grDb, readGainReductionDb(*pass.rightPlugin, pass.rightReading));
    if (pass.reading.available()) {
        pass.stats.maxGainReductionDb = std::max(pass.stats.maxGainReductionDb, grDb);
        pass.gainReductionWeighted += grDb * static_cast<double>(n);
        pass.gainReductionFrames += n;
    }
    pass.readingWindows.addHeld(grDb, static_cast<size_t>(n));
}

// The block's output past what latency compensation drops, measured and
// handed to the sink.
bool deliverOutput(Pass& pass, int64_t n, std::string& error)
{
    const float* outLeft = pass.channels.out[0];
    const float* outRight = pass.rightPlugin != nullptr
        ? pass.rightChannels.out[0]
        : (pass.plugin.outputCount() > 1 ? pass.channels.out[1] : outLeft);
    int64_t skip = std::min(pass.toDrop, n);
    pass.toDrop -= skip;
    int64_t kept = n - skip;
    if (kept <= 0)
        return true;
    const RenderJob& job = pass.job;
    size_t count = static_cast<size_t>(kept);
    const float* channels[2] = { outLeft + skip, outRight + skip };
    if (job.outputChannels == 1) {
        for (size_t i = 0; i < count; ++i)
            pass.mono[i] = 0.5f * (channels[0][i] + channels[1][i]);
        channels[0] = pass.mono.data();
    }
    for (int c = 0; c < job.outputChannels; ++c)
        pass.stats.output.add(channels[c], count);
    pass.outputWindows.addSquares(
        channels[0], job.outputChannels > 1 ? channels[1] : nullptr, count);
    if (job.write && !job.write(channels, kept, error))
        return false;
    pass.stats.outputFrames += kept;
    return true;
}

// The levels over time and the gain reduction's summary, once the loop ends.
void summarise(Pass& pass, Clock::time_point started)
{
    RenderStats& stats = pass.stats;
    const double rate = pass.job.sampleRateHz;
    size_t points = std::max(pass.inputWindows.sums.size(), pass.outputWindows.sums.size());
    stats.history.reserve(points);
    for (size_t w = 0; w < points; ++w) {
        auto db = [&](const Windows& windows) {
            return w < windows.sums.size() ? windowDb(windows.sums[w], windows.counts[w])
                                           : static_cast<float>(historyFloorDb);
        };
        stats.history.push_back(HistoryPoint { static_cast<float>(static_cast<double>(w)
                                                   * static_cast<double>(pass.windowFrames) / rate),
            db(pass.inputWindows), db(pass.outputWindows),
            static_cast<float>(pass.readingWindows.mean(w)) });
    }
    stats.readingEveryFrames = pass.job.blockFrames;
    stats.gainReductionCeilingDb = pass.reading.ceilingDb;
    stats.gainReductionAtCeiling
        = pass.reading.ceilingDb > 0.0 && stats.maxGainReductionDb >= pass.reading.ceilingDb - 0.05;
    if (pass.gainReductionFrames > 0)
        stats.meanGainReductionDb
            = pass.gainReductionWeighted / static_cast<double>(pass.gainReductionFrames);
    stats.audioSeconds = static_cast<double>(stats.inputFrames) / rate;
    stats.wallSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    stats.processSeconds = std::chrono::duration<double>(pass.processTime).count();
}

} // namespace

bool runRender(host::Plugin& plugin, host::Plugin* rightPlugin, const RenderJob& job,
    RenderStats& stats, std::string& error)
{
    const auto started = Clock::now();
    stats = RenderStats {};
    // Read once activated, and again after the first block.
    stats.latencyFrames = reportedLatencyFrames(plugin);
    stats.latencyCompensated = job.compensateLatency;
    Pass pass(plugin, rightPlugin, job, stats);
    stats.gainReductionAvailable = pass.reading.available();
    for (;;) {
        if (job.interrupted != nullptr && *job.interrupted != 0) {
            error = "interrupted; nothing was written";
            return false;
        }
        const int64_t n = nextBlock(pass, error);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        processBlock(pass, n);
        trackLatency(pass);
        readGainReduction(pass, n);
        if (!deliverOutput(pass, n, error))
            return false;
        if (job.progress && job.expectedFrames > 0)
            job.progress(
                static_cast<double>(stats.inputFrames) / static_cast<double>(job.expectedFrames));
    }
    summarise(pass, started);
    return true;
}

} // namespace render
