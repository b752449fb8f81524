// marrowlight-soak: drives the built plug-in the way a busy session does, for
// a long time, and stops at the first sign of trouble.
//
// The plug-in is loaded through vsthost like a host loads it. Between audio
// blocks of random length the soak automates random parameters (every index,
// with values in and out of range), changes programs, saves and restores state
// chunks (and offers damaged ones, which must be refused without effect),
// changes the sample rate, suspends and resumes, and switches the host bypass.
// The signal wanders through silence, quiet and hot passages, bursts and a rare
// non-finite or subnormal sample. Every output sample must be finite and within
// +-1e6 and every parameter must read within 0..1, also in what the plug-in
// reports to the host.
//
// The seed comes from MARROWLIGHT_SEED (a fresh one when unset) and is printed
// first, so a failure can be replayed exactly.
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ParameterTable.h"
#include "StateChunk.h"
#include "VstHost.h"

namespace {

constexpr int32_t maxBlockFrames = 4096;
constexpr float outputLimit = 1e6f;
constexpr int parameterCount = kiln::parameterCount;
constexpr size_t chunkBytes = chunk::written.size;
constexpr int historySize = 16;

// Deterministic for a seed on every target: no standard distributions, whose
// results differ between library implementations.
class Random {
public:
    explicit Random(uint64_t seed)
        : engine_(seed)
    {
    }
    uint64_t next() { return engine_(); }
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
    bool chance(uint32_t oneIn) { return below(oneIn) == 0; }
    float unit() { return static_cast<float>(next() >> 40) / static_cast<float>(1u << 24); }

private:
    std::mt19937_64 engine_;
};

// Where the soak is and what it last did, for the report that ends a failed
// run with the seed to replay it.
struct Failure {
    uint64_t seed = 0;
    uint64_t block = 0;
    uint64_t frame = 0;
    std::string history[historySize];
    int historyAt = 0;

    void note(const std::string& event)
    {
        history[historyAt % historySize] = event;
        ++historyAt;
    }

    [[noreturn]] void fail(const char* what)
    {
        std::fprintf(stderr, "soak: FAILED at block %" PRIu64 ", frame %" PRIu64 ": %s\n", block,
            frame, what);
        std::fprintf(stderr, "soak: last events, oldest first:\n");
        int first = historyAt > historySize ? historyAt - historySize : 0;
        for (int i = first; i < historyAt; ++i)
            std::fprintf(stderr, "  %s\n", history[i % historySize].c_str());
        std::fprintf(stderr, "soak: replay with MARROWLIGHT_SEED=%" PRIu64 "\n", seed);
        std::exit(1);
    }
};

Failure failure;
uint64_t notifications = 0;

// The host callback: what the plug-in reports must be sane too.
intptr_t master(AEffect*, int32_t opcode, int32_t index, intptr_t, void*, float opt)
{
    if (opcode == audioMasterAutomate) {
        if (index < 0 || index >= parameterCount || !(opt >= 0.0f && opt <= 1.0f)) {
            char what[96];
            std::snprintf(
                what, sizeof what, "reported parameter %d as %g", index, static_cast<double>(opt));
            failure.fail(what);
        }
        ++notifications;
    } else if (opcode != audioMasterUpdateDisplay) {
        char what[64];
        std::snprintf(what, sizeof what, "sent host opcode %d", opcode);
        failure.fail(what);
    }
    return 0;
}

// A stereo signal that keeps changing character: tones at a wandering level,
// noise, bursts over silence, and now and then a sample no host should send
// but some do.
class Signal {
public:
    explicit Signal(Random& random)
        : random_(random)
    {
        newPassage();
    }

    void fill(float* left, float* right, int32_t frames)
    {
        for (int32_t i = 0; i < frames; ++i) {
            if (--passageLeft_ <= 0)
                newPassage();
            phase_ += step_;
            if (phase_ > 6.283185307f)
                phase_ -= 6.283185307f;
            float noise = random_.unit() * 2.0f - 1.0f;
            float burst = (burstCounter_++ % burstPeriod_) < burstPeriod_ / 4 ? 1.0f : 0.0f;
            float tone = std::sin(phase_);
            float value = level_
                * (kind_ == 0        ? tone
                        : kind_ == 1 ? noise
                        : kind_ == 2 ? tone * burst
                        : kind_ == 3 ? 0.0f
                                     : 0.5f * (tone + noise));
            left[i] = value;
            right[i] = kind_ == 4 ? -value : 0.7f * value + 0.3f * level_ * noise;
            if (random_.chance(200000))
                left[i] = oddSample();
        }
    }

private:
    void newPassage()
    {
        kind_ = static_cast<int>(random_.below(5));
        float levelDb = -80.0f + 92.0f * random_.unit(); // up to +12 dBFS
        level_ = std::pow(10.0f, levelDb / 20.0f);
        step_ = 0.0005f + 0.5f * random_.unit() * random_.unit();
        burstPeriod_ = 64 + random_.below(20000);
        passageLeft_ = static_cast<int32_t>(1000 + random_.below(200000));
    }

    float oddSample()
    {
        switch (random_.below(5)) {
        case 0:
            return std::numeric_limits<float>::quiet_NaN();
        case 1:
            return std::numeric_limits<float>::infinity();
        case 2:
            return -std::numeric_limits<float>::infinity();
        case 3:
            return std::numeric_limits<float>::denorm_min();
        default:
            return 3.0e38f;
        }
    }

    Random& random_;
    int kind_ = 0;
    float level_ = 0.0f;
    float phase_ = 0.0f;
    float step_ = 0.01f;
    uint32_t burstPeriod_ = 64;
    uint32_t burstCounter_ = 0;
    int32_t passageLeft_ = 0;
};

float automationValue(Random& random)
{
    switch (random.below(16)) {
    case 0:
        return -0.5f;
    case 1:
        return 1.5f;
    case 2:
        return std::numeric_limits<float>::quiet_NaN();
    case 3:
        return std::numeric_limits<float>::infinity();
    case 4:
        return 0.5f;
    case 5:
        return random.chance(2) ? 0.0f : 1.0f;
    default:
        return random.unit();
    }
}

float sampleRate(Random& random)
{
    static const float common[] = { 8000.0f, 11025.0f, 22050.0f, 32000.0f, 44100.0f, 48000.0f,
        88200.0f, 96000.0f, 176400.0f, 192000.0f };
    if (random.chance(4))
        return 8000.0f + 184000.0f * random.unit();
    return common[random.below(10)];
}

// Every parameter's value as its bit pattern.
struct Readings {
    uint32_t bits[parameterCount];
};

Readings readAll(AEffect* fx)
{
    Readings r {};
    for (int i = 0; i < parameterCount; ++i) {
        float value = fx->getParameter(fx, i);
        if (!(value >= 0.0f && value <= 1.0f)) {
            char what[64];
            std::snprintf(
                what, sizeof what, "parameter %d reads %g", i, static_cast<double>(value));
            failure.fail(what);
        }
        std::memcpy(&r.bits[i], &value, sizeof value);
    }
    return r;
}

bool sameStoredState(const Readings& a, const Readings& b)
{
    // The readings move with the audio, not with requests.
    for (int slot = 0; slot < kiln::stateCount; ++slot)
        if (a.bits[kiln::slotParameter(slot)] != b.bits[kiln::slotParameter(slot)])
            return false;
    return true;
}

// What the soak did, for the closing report.
struct Stats {
    uint64_t frames = 0;
    uint64_t blocks = 0;
    uint64_t writes = 0;
    uint64_t programs = 0;
    uint64_t chunkLoads = 0;
    uint64_t chunksRefused = 0;
    uint64_t rateChanges = 0;
    uint64_t bypassChanges = 0;
    uint64_t reopenings = 0;
};

// One instance at a time, driven block by block with events in between.
class Soak {
public:
    Soak(const vsthost::Module& module, Random& random)
        : module_(module)
        , random_(random)
        , signal_(random)
        , buffers_(4, std::vector<float>(maxBlockFrames))
    {
        open();
    }

    ~Soak()
    {
        if (fx_ != nullptr)
            vsthost::dispatch(fx_, effClose);
    }

    void run(uint64_t frames)
    {
        while (stats_.frames < frames) {
            failure.block = stats_.blocks;
            failure.frame = stats_.frames;
            int events = random_.chance(3) ? static_cast<int>(random_.below(4)) : 0;
            for (int e = 0; e < events; ++e)
                event();
            auto left = static_cast<int32_t>(std::min<uint64_t>(frames - stats_.frames, 1u << 30));
            process(std::min(blockLength(), left));
        }
    }

    const Stats& stats() const { return stats_; }

private:
    void open()
    {
        std::string error;
        fx_ = module_.instantiate(master, error);
        if (fx_ == nullptr)
            failure.fail(error.c_str());
        vsthost::dispatch(fx_, effOpen);
        vsthost::dispatch(fx_, effSetSampleRate, 0, 0, nullptr, 48000.0f);
        vsthost::dispatch(fx_, effSetBlockSize, 0, maxBlockFrames);
        vsthost::dispatch(fx_, effMainsChanged, 0, 1);
        saved_.clear();
    }

    int32_t blockLength()
    {
        static const int32_t usual[] = { 32, 64, 128, 256, 441, 512, 1024, 2048, 4096 };
        if (random_.chance(3))
            return 1 + static_cast<int32_t>(random_.below(maxBlockFrames));
        return usual[random_.below(9)];
    }

    void note(const char* format, double a, double b = 0.0)
    {
        char text[96];
        std::snprintf(text, sizeof text, format, a, b);
        failure.note(text);
    }

    void event()
    {
        switch (random_.below(20)) {
        case 0:
        case 1: {
            int32_t program = static_cast<int32_t>(random_.below(12));
            note("program %.0f", program);
            vsthost::dispatch(fx_, effSetProgram, 0, program);
            ++stats_.programs;
            break;
        }
        case 2:
            saveChunk();
            break;
        case 3:
            loadChunk();
            break;
        case 4: {
            float rate = sampleRate(random_);
            note("sample rate %.1f", rate);
            vsthost::dispatch(fx_, effSetSampleRate, 0, 0, nullptr, rate);
            ++stats_.rateChanges;
            break;
        }
        case 5: {
            intptr_t on = random_.chance(2) ? 1 : 0;
            note("host bypass %.0f", static_cast<double>(on));
            vsthost::dispatch(fx_, effSetBypass, 0, on);
            ++stats_.bypassChanges;
            break;
        }
        case 6:
            note("suspend and resume", 0);
            vsthost::dispatch(fx_, effMainsChanged, 0, 0);
            vsthost::dispatch(fx_, effMainsChanged, 0, 1);
            break;
        case 7:
            if (random_.chance(50)) {
                note("close and reopen", 0);
                vsthost::dispatch(fx_, effClose);
                fx_ = nullptr;
                open();
                ++stats_.reopenings;
            }
            break;
        default: {
            auto index = static_cast<int32_t>(random_.below(parameterCount));
            float value = automationValue(random_);
            note("parameter %.0f = %g", index, value);
            fx_->setParameter(fx_, index, value);
            ++stats_.writes;
            break;
        }
        }
        readAll(fx_);
    }

    void saveChunk()
    {
        void* where = nullptr;
        intptr_t size = vsthost::dispatch(fx_, effGetChunk, 0, 0, &where);
        note("save chunk (%.0f bytes)", static_cast<double>(size));
        if (size != static_cast<intptr_t>(chunkBytes) || where == nullptr)
            failure.fail("effGetChunk did not hand out a chunk of the size it writes");
        const auto* bytes = static_cast<const uint8_t*>(where);
        if (saved_.size() == 8)
            saved_.erase(saved_.begin());
        saved_.emplace_back(bytes, bytes + chunkBytes);
    }

    void loadChunk()
    {
        if (saved_.empty())
            return;
        std::vector<uint8_t> block = saved_[random_.below(static_cast<uint32_t>(saved_.size()))];
        bool damaged = random_.chance(3);
        if (damaged)
            block[random_.below(static_cast<uint32_t>(chunkBytes))]
                ^= static_cast<uint8_t>(1u << random_.below(8));
        note(damaged ? "load damaged chunk" : "load chunk", 0);
        Readings before = readAll(fx_);
        intptr_t program = vsthost::dispatch(fx_, effGetProgram);
        intptr_t accepted = vsthost::dispatch(
            fx_, effSetChunk, 0, static_cast<intptr_t>(chunkBytes), block.data());
        if (damaged) {
            if (accepted != 0)
                failure.fail("a chunk with one flipped bit was accepted");
            if (!sameStoredState(before, readAll(fx_))
                || program != vsthost::dispatch(fx_, effGetProgram))
                failure.fail("a refused chunk changed the state");
            ++stats_.chunksRefused;
        } else if (accepted != 1) {
            failure.fail("a chunk the plug-in handed out was refused");
        }
        ++stats_.chunkLoads;
    }

    void process(int32_t frames)
    {
        float* in[2] = { buffers_[0].data(), buffers_[1].data() };
        float* out[2] = { buffers_[2].data(), buffers_[3].data() };
        signal_.fill(in[0], in[1], frames);
        bool accumulating = random_.chance(8);
        float preset = accumulating ? 0.25f : 0.0f;
        if (!accumulating && random_.chance(4)) {
            out[0] = in[0];
            out[1] = in[1];
        } else {
            for (int c = 0; c < 2; ++c)
                std::fill(out[c], out[c] + frames, preset);
        }
        if (accumulating)
            fx_->process(fx_, in, out, frames);
        else
            fx_->processReplacing(fx_, in, out, frames);

        float limit = outputLimit + preset;
        for (int c = 0; c < 2; ++c)
            for (int32_t i = 0; i < frames; ++i)
                if (!(std::fabs(out[c][i]) <= limit)) {
                    char what[96];
                    std::snprintf(what, sizeof what, "%s output %d[%d] of %d is %g",
                        accumulating ? "accumulated" : "replaced", c, i, frames,
                        static_cast<double>(out[c][i]));
                    failure.fail(what);
                }
        readAll(fx_);
        stats_.frames += static_cast<uint64_t>(frames);
        ++stats_.blocks;
    }

    const vsthost::Module& module_;
    Random& random_;
    Signal signal_;
    std::vector<std::vector<float>> buffers_;
    std::vector<std::vector<uint8_t>> saved_;
    AEffect* fx_ = nullptr;
    Stats stats_;
};

uint64_t seedFromEnvironment()
{
    const char* text = std::getenv("MARROWLIGHT_SEED");
    if (text != nullptr && *text != '\0') {
        char* end = nullptr;
        uint64_t seed = std::strtoull(text, &end, 10);
        if (*end == '\0')
            return seed;
        std::fprintf(stderr, "soak: MARROWLIGHT_SEED=%s is not a decimal number\n", text);
        std::exit(2);
    }
    return std::random_device {}() | static_cast<uint64_t>(std::random_device {}()) << 32;
}

int usage(const char* program)
{
    std::fprintf(stderr,
        "usage: %s [--frames N] PLUGIN.so\n"
        "  N stereo frames (default 100000000); the seed comes from MARROWLIGHT_SEED\n",
        program);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    uint64_t frames = 100000000;
    const char* path = nullptr;
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "--frames") == 0 && a + 1 < argc) {
            char* end = nullptr;
            frames = std::strtoull(argv[++a], &end, 10);
            if (*end != '\0' || frames == 0) {
                std::fprintf(
                    stderr, "soak: --frames needs a positive whole number, not %s\n", argv[a]);
                return 2;
            }
        } else if (argv[a][0] != '-' && path == nullptr) {
            path = argv[a];
        } else {
            return usage(argv[0]);
        }
    }
    if (path == nullptr)
        return usage(argv[0]);

    failure.seed = seedFromEnvironment();
    std::printf("soak: seed %" PRIu64 " (replay with MARROWLIGHT_SEED=%" PRIu64 ")\n", failure.seed,
        failure.seed);
    std::fflush(stdout);

    vsthost::Module module;
    std::string error;
    if (!module.open(path, error)) {
        std::fprintf(stderr, "soak: %s\n", error.c_str());
        return 2;
    }
    Random random(failure.seed);
    auto start = std::chrono::steady_clock::now();
    Stats stats;
    {
        Soak soak(module, random);
        soak.run(frames);
        stats = soak.stats();
    }
    double seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("soak: %" PRIu64 " frames in %" PRIu64 " blocks, %.1f s, %.0f frames/s "
                "(%.0f x real time at 48 kHz)\n",
        stats.frames, stats.blocks, seconds, static_cast<double>(stats.frames) / seconds,
        static_cast<double>(stats.frames) / seconds / 48000.0);
    std::printf("soak: %" PRIu64 " parameter writes, %" PRIu64 " program changes, %" PRIu64
                " chunk loads (%" PRIu64 " damaged, refused), %" PRIu64 " rate changes, %" PRIu64
                " bypass switches, %" PRIu64 " reopenings, %" PRIu64 " notifications\n",
        stats.writes, stats.programs, stats.chunkLoads, stats.chunksRefused, stats.rateChanges,
        stats.bypassChanges, stats.reopenings, notifications);
    std::printf("soak: passed\n");
    return 0;
}
