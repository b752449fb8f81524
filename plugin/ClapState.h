// The state CLAP hosts store in their projects: the same settings as the
// VST 2 chunk (StateChunk.h) in the same frame (identity word, version,
// slot count and program, the slots, a CRC-32 of what comes before), with
// each slot holding the setting's value in the engine's units (Mix as a
// fraction, a stepped control the value of its detent) rather than a
// normalised one, so what a CLAP host set is kept to the bit.
//
//   0   "MRLC", the CLAP state's identity word (0x434C524D little-endian)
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

namespace clapstate {

constexpr uint32_t identity = 0x434C524Du; // "MRLC"

constexpr chunk::Layout version1 = { 1, 13, 68 };
inline constexpr chunk::Layout known[] = { version1 };
constexpr size_t knownCount = sizeof known / sizeof known[0];
constexpr chunk::Layout written = version1;
static_assert(written.slots == kiln::stateCount, "every stored setting has a slot");

// The largest state any known version has.
constexpr size_t largest = 68;

// Whether a value can be the setting of a slot: finite, inside the range of
// a continuous control, exactly a detent's value for a stepped or fixed one.
inline bool storable(int slot, float value)
{
    const kiln::ParameterInfo& info = kiln::describe(kiln::slotParameter(slot));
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

inline void write(uint8_t* out, int program, const float (&slots)[kiln::stateCount])
{
    chunk::write(out, written, identity, program, slots);
}

// Reads a state of one of the known versions, or answers false and leaves
// state as it was.
inline bool read(const uint8_t* bytes, size_t size, chunk::State<kiln::stateCount>& state)
{
    const Defaults d = defaults();
    return chunk::readChecked(bytes, size, identity, factory::presetCount, known, knownCount,
        d.slots, state, [](size_t slot, uint32_t bits) {
            return storable(static_cast<int>(slot), chunk::floatOf(bits));
        });
}

} // namespace clapstate
