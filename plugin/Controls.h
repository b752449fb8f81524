// What both plug-in shells do with the parameter description: turn a host's
// normalised value into the physical one, a physical value into the nearest
// detent, the physical settings into the engine's Parameters, and the
// engine's state into the readings. Header only, one copy for both formats.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "OptoDSP.h"
#include "ParameterTable.h"
#include "Variant.h"

namespace controls {

using kiln::ParameterInfo;
namespace parameter = kiln::parameter;

inline float clamp01(float x)
{
    return x > 1.0f ? 1.0f : (x < 0.0f ? 0.0f : x);
}

inline float linear(float n, float lo, float hi)
{
    return lo + n * (hi - lo);
}

inline float logarithmic(float n, float lo, float hi)
{
    return kiln::portable::pow(hi / lo, n) * lo;
}

// The detent a normalised value selects.
inline int detentOf(const ParameterInfo& info, float n)
{
    if (info.mapping == kiln::Mapping::toggle)
        return n > 0.5f ? 1 : 0;
    return static_cast<int>(std::lround(static_cast<float>(info.span) * n));
}

// The physical value of a normalised one, in the engine's units (Mix as a
// fraction; the shown value is displayScale times it).
inline float physical(const ParameterInfo& info, float n)
{
    switch (info.mapping) {
    case kiln::Mapping::linear:
        return linear(n, info.lo, info.hi);
    case kiln::Mapping::logarithmic:
        return logarithmic(n, info.lo, info.hi);
    case kiln::Mapping::steps:
    case kiln::Mapping::toggle:
        return info.stepValues[detentOf(info, n)];
    case kiln::Mapping::none:
        break;
    }
    return n;
}

// The detent nearest a physical value; halfway between two, the upper one.
inline int nearestDetent(const ParameterInfo& info, float value)
{
    int best = 0;
    for (int i = 1; i <= info.span; ++i)
        if (std::fabs(value - info.stepValues[i]) <= std::fabs(value - info.stepValues[best]))
            best = i;
    return best;
}

// The value in a port's own units (Mix in %) that the LV2 shell turns into
// exactly this physical value.
// Only Mix is scaled (a fraction shown in %); its division by 100 does not
// always give back the fraction a multiplication produced, so the
// neighbouring floats are tried too.
inline bool portValue(const ParameterInfo& info, float physical, float& port)
{
    if (info.kind != kiln::Kind::continuous) {
        port = physical;
        return true;
    }
    float candidate = physical * info.displayScale;
    float down = candidate, up = candidate;
    for (int i = 0; i < 8; ++i) {
        if (down / info.displayScale == physical) {
            port = down;
            return true;
        }
        if (up / info.displayScale == physical) {
            port = up;
            return true;
        }
        down = std::nextafter(down, -INFINITY);
        up = std::nextafter(up, INFINITY);
    }
    return false;
}

// The engine's record from the physical values of the stored settings, by
// parameter index. Both formats pass through here, so the same settings
// give the engine the same bits whichever host sent them.
inline kiln::Parameters engineParameters(const float (&value)[kiln::parameterCount])
{
    kiln::Parameters v;
    v.gainDb = value[parameter::gain];
    v.ratio = value[parameter::ratio];
    v.thresholdDb = value[parameter::threshold];
    v.attackMs = value[parameter::attack];
    v.releaseSeconds = value[parameter::release];
    v.timing = static_cast<int>(value[parameter::timing]);
    // Only the side-chain plug-in's SC Src has a second position (Ext): the
    // others' is always 0, the main input.
    v.sidechain = static_cast<int>(value[parameter::sidechainSource]);
    v.sidechainHz = value[parameter::sidechainFilter];
    v.mix = value[parameter::mix];
    v.power = value[parameter::power] > 0.5f;
    v.bypass = value[parameter::bypass] > 0.5f;
    v.vintage = value[parameter::version] < 0.5f;
    return v;
}

// A reading as a host's 0..1 value: where it lies in the reading's range.
inline float normalisedReading(const ParameterInfo& info, float value)
{
    return clamp01((value - info.lo) / (info.hi - info.lo));
}

// Needle breakpoints in dB; each neighbouring pair spans an eighth of the travel.
inline constexpr float ioStops[9]
    = { -20.0f, -10.0f, -7.0f, -5.0f, -3.0f, -1.0f, 0.0f, 1.0f, 3.0f };
inline constexpr float grStops[9]
    = { -20.0f, -15.0f, -10.0f, -7.0f, -5.0f, -3.0f, -2.0f, -1.0f, 0.0f };

// Meter detents: what the needle follows.
enum : int { meterInput, meterReduction, meterOutput };

inline float needlePosition(int meterMode, const kiln::OptoDSP& dsp)
{
    const float* stops = meterMode == meterReduction ? grStops : ioStops;
    const float db = meterMode == meterReduction
        ? -dsp.gainReductionDb()
        : (meterMode == meterInput ? dsp.inputDb() : dsp.outputDb()) + 18.0f;
    float needle = db <= stops[0] ? 0.0f : 1.0f;
    for (int i = 0; i < 8; ++i) {
        if (db >= stops[i] && db <= stops[i + 1]) {
            needle = (static_cast<float>(i) + (db - stops[i]) / (stops[i + 1] - stops[i])) * 0.125f;
            break;
        }
    }
    return needle;
}

// Writes exactly capacity bytes: the string, cut to capacity - 1
// characters, then zeros. Hosts read these buffers as fixed-size fields.
inline void copyText(char* out, const char* s, std::size_t capacity)
{
    if (out == nullptr || capacity == 0)
        return;
    std::memset(out, 0, capacity);
    for (std::size_t i = 0; i + 1 < capacity && s[i] != '\0'; ++i)
        out[i] = s[i];
}

// The text of a continuous setting at a physical value, as every format
// shows it: "OFF" exactly where the engine switches the stage off, else the
// number in the shown units (Mix in %).
inline void continuousText(const ParameterInfo& info, float value, char* out, std::size_t size)
{
    if (kiln::isOff(info, value))
        std::snprintf(out, size, "%s", "OFF");
    else
        std::snprintf(out, size, info.format, static_cast<double>(value * info.displayScale));
}

// The text a stored setting shows at a normalised value, from its physical
// value in the record the engine would get, so "OFF" shows exactly where
// the engine switches off.
inline void settingText(const ParameterInfo& info, float n, char* out, std::size_t capacity)
{
    if (info.kind != kiln::Kind::continuous) {
        const int detent = info.kind == kiln::Kind::fixed ? 0 : detentOf(info, n);
        copyText(out, info.stepNames[detent], capacity);
        return;
    }
    continuousText(info, physical(info, n), out, capacity);
}

inline bool isActive(const kiln::Parameters& settings)
{
    return settings.power && !settings.bypass;
}

// After a block, into a shell's record: the three levels in dB (meterDb)
// and every reading's normalised value (values), where the host's calls
// find them. The same for every format whose shell keeps such a record.
template <class Shell>
void publishReadings(Shell& p, const kiln::Parameters& settings)
{
    p.meterDb[0].store(p.dsp.gainReductionDb());
    p.meterDb[1].store(p.dsp.inputDb());
    p.meterDb[2].store(p.dsp.outputDb());
    p.values[parameter::grReading].store(normalisedReading(
        kiln::parameterTable[parameter::grReading], p.meterDb[0].load()));
    p.values[parameter::inputReading].store(normalisedReading(
        kiln::parameterTable[parameter::inputReading], p.meterDb[1].load()));
    p.values[parameter::outputReading].store(normalisedReading(
        kiln::parameterTable[parameter::outputReading], p.meterDb[2].load()));
    p.values[parameter::needle].store(needlePosition(
        detentOf(kiln::parameterTable[parameter::meter], p.values[parameter::meter].load()),
        p.dsp));
    p.values[parameter::active].store(isActive(settings) ? 1.0f : 0.0f);
}

// A reading in its own units (dB, the needle's 0..1, Active's 0 or 1), as
// the engine reports it after a block; meterMode is the Meter detent.
inline float readingValue(
    const kiln::OptoDSP& dsp, const kiln::Parameters& settings, int meterMode, int index)
{
    switch (index) {
    case parameter::grReading:
        return dsp.gainReductionDb();
    case parameter::inputReading:
        return dsp.inputDb();
    case parameter::outputReading:
        return dsp.outputDb();
    case parameter::needle:
        return needlePosition(meterMode, dsp);
    case parameter::active:
        return isActive(settings) ? 1.0f : 0.0f;
    default:
        return 0.0f;
    }
}

// A loaded state's SC Src as the plug-in offers it: a position it does not
// offer (Ext, but in the side-chain plug-in) becomes its only one, Int.
inline void keepOfferedSource(const kiln::ParameterSet& table, float* slots)
{
    const kiln::ParameterInfo& source = table[parameter::sidechainSource];
    if (source.kind == kiln::Kind::fixed)
        slots[source.slot] = 0.0f;
}

// After the input stops, the wet path's filter rings on: below -120 dBFS
// within 400 frames of a full-scale burst's end at 8, 48 and 192 kHz alike.
// The tail the plug-ins report to hosts that ask.
inline constexpr std::uint32_t tailFrames = 512;

// The engine never sees more frames at once.
inline constexpr std::uint32_t sliceFrames = 128;

// A block of two channels through the engine, slice by slice by way of two
// scratch arrays, so that a host may pass the same buffers in and out.
inline void processStereo(
    kiln::OptoDSP& dsp, const float* const in[2], float* const out[2], std::uint32_t frames)
{
    float l[sliceFrames] = {};
    float r[sliceFrames] = {};
    float* block[2] = { l, r };
    for (std::uint32_t offset = 0; offset < frames;) {
        const std::uint32_t n = frames - offset < sliceFrames ? frames - offset : sliceFrames;
        const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(float);
        std::memmove(l, in[0] + offset, bytes);
        std::memmove(r, in[1] + offset, bytes);
        dsp.process(block, 2, static_cast<int>(n), nullptr, 0);
        std::memmove(out[0] + offset, l, bytes);
        std::memmove(out[1] + offset, r, bytes);
        offset += n;
    }
}

// A block of one channel through the engine, as processStereo does two.
inline void processMono(kiln::OptoDSP& dsp, const float* in, float* out, std::uint32_t frames)
{
    float c[sliceFrames] = {};
    float* block[1] = { c };
    for (std::uint32_t offset = 0; offset < frames;) {
        const std::uint32_t n = frames - offset < sliceFrames ? frames - offset : sliceFrames;
        const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(float);
        std::memmove(c, in + offset, bytes);
        dsp.process(block, 1, static_cast<int>(n), nullptr, 0);
        std::memmove(out + offset, c, bytes);
        offset += n;
    }
}

// processStereo with a stereo key beside the input, copied slice by slice
// as the input is, so that a host may pass any of the buffers as another.
// A key channel the host has not connected (null) is silence. The engine
// reads the key only when the settings ask for it (Ext).
inline void processKeyed(kiln::OptoDSP& dsp, const float* const in[2], const float* const key[2],
    float* const out[2], std::uint32_t frames)
{
    float l[sliceFrames] = {};
    float r[sliceFrames] = {};
    float kl[sliceFrames] = {};
    float kr[sliceFrames] = {};
    float* block[2] = { l, r };
    float* keyBlock[2] = { kl, kr };
    for (std::uint32_t offset = 0; offset < frames;) {
        const std::uint32_t n = frames - offset < sliceFrames ? frames - offset : sliceFrames;
        const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(float);
        std::memmove(l, in[0] + offset, bytes);
        std::memmove(r, in[1] + offset, bytes);
        for (int c = 0; c < 2; ++c) {
            if (key[c] != nullptr)
                std::memmove(keyBlock[c], key[c] + offset, bytes);
            else
                std::memset(keyBlock[c], 0, bytes);
        }
        dsp.process(block, 2, static_cast<int>(n), keyBlock, 2);
        std::memmove(out[0] + offset, l, bytes);
        std::memmove(out[1] + offset, r, bytes);
        offset += n;
    }
}

// Frames [from, from + frames) of a block through the engine as the
// plug-in's channels ask: the one channel of Marrowlight Mono, the key
// beside the input in Marrowlight SC (a null key channel is silence; the
// others' key is unread), the stereo pair otherwise.
inline void processBlock(kiln::OptoDSP& dsp, variant::Kind kind, const float* const* in,
    const float* const key[2], float* const* out, std::uint32_t from, std::uint32_t frames)
{
    if (kind == variant::Kind::mono) {
        processMono(dsp, in[0] + from, out[0] + from, frames);
        return;
    }
    const float* const slicedIn[2] = { in[0] + from, in[1] + from };
    float* const slicedOut[2] = { out[0] + from, out[1] + from };
    if (kind == variant::Kind::sidechain) {
        const float* const slicedKey[2] = { key[0] != nullptr ? key[0] + from : nullptr,
            key[1] != nullptr ? key[1] + from : nullptr };
        processKeyed(dsp, slicedIn, slicedKey, slicedOut, frames);
    } else {
        processStereo(dsp, slicedIn, slicedOut, frames);
    }
}

} // namespace controls
