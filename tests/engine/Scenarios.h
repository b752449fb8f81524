// Fixed render scenarios: deterministic programme material, block sizes and
// parameter automation, shared by the golden-output test and the
// cross-target render. The material is made of IEEE basic operations only,
// so every target generates the same input bits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "OptoDSP.h"

namespace scenarios {

constexpr double rate = 48000.0;

// cos and sin of a small angle by their series: no libm, same bits
// everywhere.
inline void rotation(double hz, double& c, double& s)
{
    const double w = 6.283185307179586 * hz / rate;
    double term = 1.0;
    c = 0.0;
    s = 0.0;
    for (int k = 0; k < 30; ++k) {
        if (k % 4 == 0)
            c += term;
        else if (k % 4 == 1)
            s += term;
        else if (k % 4 == 2)
            c -= term;
        else
            s -= term;
        term = term * w / static_cast<double>(k + 1);
    }
}

// Tones, filtered noise and a level envelope that moves through loud,
// quiet, silent and bursty passages every quarter of a second.
class Programme {
public:
    explicit Programme(std::uint32_t seed)
        : seed_(seed)
    {
        const double hz[tones] = { 110.0, 1250.0, 4700.0, 15100.0 };
        for (int t = 0; t < tones; ++t) {
            rotation(hz[t], cos_[t], sin_[t]);
            x_[t] = 1.0;
            y_[t] = 0.0;
        }
    }

    void next(float& left, float& right)
    {
        static constexpr float levels[16] = { 0.9f, 0.3f, 0.05f, 0.0f, 1.0f, 0.6f, 0.0f, 0.01f,
            0.2f, 0.0f, 0.7f, 0.0004f, 0.0f, 0.0f, 1.0f, 0.15f };
        static constexpr float weights[tones] = { 0.5f, 0.25f, 0.12f, 0.05f };
        const float level = levels[(frame_ / 12000) % 16];
        double tone = 0.0;
        for (int t = 0; t < tones; ++t) {
            const double x = x_[t] * cos_[t] - y_[t] * sin_[t];
            y_[t] = x_[t] * sin_[t] + y_[t] * cos_[t];
            x_[t] = x;
            tone += weights[t] * y_[t];
        }
        seed_ = seed_ * 1664525u + 1013904223u;
        const float white = static_cast<float>(seed_ >> 8) * (1.0f / 8388608.0f) - 1.0f;
        noise_ = noise_ + (white - noise_) * 0.3f;
        const float mono = static_cast<float>(tone) + 0.15f * noise_;
        left = level * mono;
        right = level * (0.8f * mono - 0.2f * white);
        ++frame_;
    }

private:
    static constexpr int tones = 4;
    std::uint32_t seed_;
    std::uint64_t frame_ = 0;
    double cos_[tones] = {};
    double sin_[tones] = {};
    double x_[tones] = {};
    double y_[tones] = {};
    float noise_ = 0.0f;
};

struct Scenario {
    const char* name;
    int seconds;
    kiln::Parameters start;
    // Changes the parameters before block number `block` (0, 1, ...).
    void (*automate)(int block, kiln::Parameters& p);
    bool badSamples; // a NaN, an infinity and a huge value now and then
    int channels = 2; // 1: the left channel alone
    bool keyed = false; // an external side-chain input of its own material
};

inline void still(int, kiln::Parameters&)
{
}

// Slow sweeps and switches between blocks, as a host's automation lanes do.
inline void sweep(int block, kiln::Parameters& p)
{
    const int phase = block % 600;
    p.thresholdDb = -40.0f + 0.1f * static_cast<float>(phase % 400);
    p.ratio = 2.0f + 0.02f * static_cast<float>(phase % 400);
    if (block % 250 == 0)
        p.gainDb = p.gainDb > 10.0f ? 0.0f : p.gainDb + 6.5f;
    if (block % 700 == 350)
        p.mix = p.mix < 1.0f ? 1.0f : 0.35f;
}

// Everything a host can move: modes, voicing, switches, OFF positions.
inline void everything(int block, kiln::Parameters& p)
{
    sweep(block, p);
    switch (block % 1500) {
    case 100:
        p.timing = (p.timing + 1) % 3;
        break;
    case 200:
        p.vintage = !p.vintage;
        break;
    case 300:
        p.power = false;
        break;
    case 340:
        p.power = true;
        break;
    case 500:
        p.bypass = true;
        break;
    case 520:
        p.bypass = false;
        break;
    case 700:
        p.gainDb = -0.1f;
        break;
    case 760:
        p.gainDb = 4.0f;
        break;
    case 800:
        p.thresholdDb = 20.0f;
        break;
    case 900:
        p.mix = 0.0f;
        break;
    case 1000:
        p.sidechainHz = p.sidechainHz > 0.0f ? 0.0f : 120.0f;
        break;
    case 1100:
        p.attackMs = p.attackMs > 100.0f ? 0.5f : p.attackMs * 7.0f;
        break;
    case 1200:
        p.releaseSeconds = p.releaseSeconds > 5.0f ? 0.05f : p.releaseSeconds * 5.0f;
        break;
    default:
        break;
    }
}

inline kiln::Parameters settings(
    int timing, bool vintage, float ratio, float attackMs, float releaseSeconds, float gainDb)
{
    kiln::Parameters p;
    p.timing = timing;
    p.vintage = vintage;
    p.ratio = ratio;
    p.attackMs = attackMs;
    p.releaseSeconds = releaseSeconds;
    p.gainDb = gainDb;
    return p;
}

// Block sizes cycle through awkward lengths, at most 128 as the plug-in
// slices.
inline int blockFrames(int block)
{
    static constexpr int sizes[10] = { 128, 128, 37, 1, 128, 100, 64, 127, 128, 3 };
    return sizes[block % 10];
}

struct Render {
    std::vector<float> left, right;
    std::vector<float> meters; // gain reduction, input, output after each block
};

// Through the engine (one built for a given processor target, say), or
// through another of the same interface.
template <typename Engine = kiln::OptoDSP> Render render(const Scenario& s, Engine engine = {})
{
    Render out;
    const std::size_t frames = static_cast<std::size_t>(s.seconds) * 48000u;
    out.left.resize(frames);
    out.right.resize(frames);
    Programme programme(0x5eed1234u);
    for (std::size_t n = 0; n < frames; ++n) {
        programme.next(out.left[n], out.right[n]);
        if (s.badSamples && n % 9973 == 17) {
            out.left[n] = n % 3 == 0 ? 1e30f : std::numeric_limits<float>::quiet_NaN();
            out.right[n] = -std::numeric_limits<float>::infinity();
        }
    }

    std::vector<float> keyLeft;
    std::vector<float> keyRight;
    if (s.keyed) {
        keyLeft.resize(frames);
        keyRight.resize(frames);
        Programme key(0x0c0ffee5u);
        for (std::size_t n = 0; n < frames; ++n)
            key.next(keyLeft[n], keyRight[n]);
    }

    engine.prepare(rate);
    kiln::Parameters p = s.start;
    std::size_t at = 0;
    for (int block = 0; at < frames; ++block) {
        s.automate(block, p);
        const std::size_t n
            = std::min<std::size_t>(static_cast<std::size_t>(blockFrames(block)), frames - at);
        float* channels[2] = { out.left.data() + at, out.right.data() + at };
        const float* keys[2] = { keyLeft.data() + at, keyRight.data() + at };
        engine.setParameters(p);
        if (s.keyed)
            engine.process(channels, s.channels, static_cast<int>(n), keys, 2);
        else
            engine.process(channels, s.channels, static_cast<int>(n), nullptr, 0);
        out.meters.push_back(engine.gainReductionDb());
        out.meters.push_back(engine.inputDb());
        out.meters.push_back(engine.outputDb());
        at += n;
    }
    return out;
}

// FNV-1a over the bits of every output sample and meter reading.
inline std::uint64_t hash(const Render& r)
{
    std::uint64_t h = 14695981039346656037ull;
    const auto add = [&h](const std::vector<float>& values) {
        for (float v : values) {
            std::uint32_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            for (int b = 0; b < 4; ++b) {
                h ^= (bits >> (8 * b)) & 0xffu;
                h *= 1099511628211ull;
            }
        }
    };
    add(r.left);
    add(r.right);
    add(r.meters);
    return h;
}

// The long scenario rendered on both targets and compared.
inline Scenario crossScenario()
{
    return { "cross", 12, settings(1, false, 4.0f, 10.0f, 0.3f, 0.0f), everything, true };
}

} // namespace scenarios
