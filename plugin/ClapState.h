// The state CLAP hosts store in their projects: the same settings as the
// VST 2 chunk (StateChunk.h) in the same frame (identity word, version,
// slot count and program, the slots, a CRC-32 of what comes before), with
// each slot holding the setting's value in the engine's units (Mix as a
// fraction, a stepped control the value of its detent) rather than a
// normalised one, so what a CLAP host set is kept to the bit.
//
//   0   the plug-in's identity word: "MRLC" (0x434C524D little-endian) for
//       Marrowlight, "MRMC" for Marrowlight Mono, "MRSC" for Marrowlight SC
//       (Variant.h), so that a state of one is refused by the others
//   4   the format version
//   8   the number of slots, and the program number << 16
//   12  each slot's value, in state-slot order
//   end the CRC-32
//
// As with the chunk, every version ever written stays readable as it was.
// Version 1 is 68 bytes of 13 slots. Header only, no allocation.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "Controls.h"
#include "FactoryPresets.h"
#include "ParameterTable.h"
#include "StateChunk.h"
#include "Variant.h"

namespace clapstate {

constexpr uint32_t identity = 0x434C524Du; // "MRLC"
constexpr uint32_t monoIdentity = 0x434D524Du; // "MRMC"
constexpr uint32_t sidechainIdentity = 0x4353524Du; // "MRSC"

constexpr uint32_t identityOf(variant::Kind kind)
{
    return kind == variant::Kind::mono     ? monoIdentity
        : kind == variant::Kind::sidechain ? sidechainIdentity
                                           : identity;
}

constexpr chunk::Layout version1 = { 1, 13, 68 };
inline constexpr chunk::Layout known[] = { version1 };
constexpr size_t knownCount = sizeof known / sizeof known[0];
constexpr chunk::Layout written = version1;
static_assert(written.slots == kiln::stateCount, "every stored setting has a slot");

// The largest state any known version has.
constexpr size_t largest = 68;

// Whether a value can be the setting of a slot in a plug-in of that
// description: finite, inside the range of a continuous control, exactly a
// detent's value for a stepped or fixed one (SC Src's Ext only where the
// description has it).
inline bool storable(const kiln::ParameterSet& table, int slot, float value)
{
    const kiln::ParameterInfo& info = table[kiln::slotParameter(slot)];
    if (!std::isfinite(value))
        return false;
    if (info.kind == kiln::Kind::continuous)
        return value >= info.lo && value <= info.hi;
    const int detents = info.kind == kiln::Kind::fixed ? 1 : info.span + 1;
    for (int i = 0; i < detents; ++i)
        if (value == info.stepValues[i])
            return true;
    return false;
}

// Each slot's value in the engine's units for factory program 0, which a
// version carrying fewer slots leaves the others at.
struct Defaults {
    float slots[kiln::stateCount];
};

inline Defaults defaults()
{
    Defaults d {};
    for (int slot = 0; slot < kiln::stateCount; ++slot)
        d.slots[slot] = controls::physical(
            kiln::describe(kiln::slotParameter(slot)), factory::presets[0].values[slot]);
    return d;
}

inline void write(
    uint8_t* out, variant::Kind kind, int program, const float (&slots)[kiln::stateCount])
{
    chunk::write(out, written, identityOf(kind), program, slots);
}

// Reads a state the plug-in of that kind wrote in one of the known
// versions, or answers false and leaves state as it was.
inline bool read(const uint8_t* bytes, size_t size, variant::Kind kind,
    const kiln::ParameterSet& table, chunk::State<kiln::stateCount>& state)
{
    const Defaults d = defaults();
    return chunk::readChecked(bytes, size, identityOf(kind), factory::presetCount, known,
        knownCount, d.slots, state, [&table](size_t slot, uint32_t bits) {
            return storable(table, static_cast<int>(slot), chunk::floatOf(bits));
        });
}

} // namespace clapstate
