// The state chunk VST 2 hosts store in their projects: little-endian words,
// so the host's block needs no alignment.
//
//   0   the plug-in's unique ID
//   4   the format version
//   8   the number of slots, and the program number << 16
//   12  each slot's normalised value, in state-slot order
//   end the CRC-32 (reflected 0xEDB88320, as zlib) of every byte before it
//
// Hosts keep chunks for years, so every version ever written stays readable
// exactly as it was: the reader dispatches on the version to that version's
// layout, and a later version may carry more slots (a parameter added later
// takes the next one). Version 1 is 68 bytes of 13 slots, and is what the
// writer writes. The reader is a pure function over the bytes: a block it
// refuses changes nothing. Header only, no allocation, no library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ParameterTable.h"

namespace chunk {

struct Layout {
    uint32_t version;
    int slots; // the state slots 0 .. slots - 1
    size_t size; // in bytes: the header, the slots, the checksum
};

constexpr size_t headerSize = 12;

constexpr size_t sizeFor(int slots)
{
    return headerSize + 4 * static_cast<size_t>(slots) + 4;
}

constexpr Layout version1 = { 1, 13, 68 };
static_assert(sizeFor(version1.slots) == version1.size, "version 1 is 68 bytes of 13 slots");

// Every version the reader takes; a later one is added here, beside version 1.
inline constexpr Layout known[] = { version1 };
constexpr size_t knownCount = sizeof known / sizeof known[0];

// What the writer writes. A stored setting added to the parameters needs a
// version that carries its slot, for the writer to write.
constexpr Layout written = version1;
static_assert(written.slots == kiln::stateCount, "every stored setting has a slot in the chunk");

inline void put(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint32_t word(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8
        | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Bit by bit: a few dozen bytes need no table.
inline uint32_t crc(const uint8_t* p, size_t size)
{
    uint32_t reg = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        reg ^= p[i];
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg >> 1) ^ (0xEDB88320u & (0u - (reg & 1u)));
    }
    return ~reg;
}

inline uint32_t bitsOf(float x)
{
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

inline float floatOf(uint32_t bits)
{
    float x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// Decided on the bit pattern, not by float comparison: a host thread running
// with denormals-are-zero would let a negative subnormal compare as zero.
// Accepts +0 .. 1 (positive subnormals included) and -0; every negative,
// NaN, infinity and anything above 1 has a larger pattern.
inline bool isStorable(uint32_t bits)
{
    return bits <= 0x3F800000u || bits == 0x80000000u;
}

// Writes layout.size bytes: the header, slots[0 .. layout.slots - 1], the checksum.
inline void write(uint8_t* out, const Layout& layout, uint32_t uid, int program, const float* slots)
{
    put(out + 0, uid);
    put(out + 4, layout.version);
    put(out + 8, static_cast<uint32_t>(layout.slots) | static_cast<uint32_t>(program) << 16);
    for (int i = 0; i < layout.slots; ++i)
        put(out + headerSize + 4 * static_cast<size_t>(i), bitsOf(slots[i]));
    const size_t checksumAt = layout.size - 4;
    put(out + checksumAt, crc(out, checksumAt));
}

// What a block holds: a value for each of `capacity` slots and the program.
template <size_t capacity> struct State {
    float slots[capacity];
    int program;
};

// Reads a block of one of the layouts in versions[0 .. count - 1] into
// state, or answers false and leaves state as it was. The slots a block's
// version does not carry take defaults[slot]. Each slot's bits must pass
// storable(slot, bits).
template <size_t capacity, class Storable>
bool readChecked(const uint8_t* bytes, size_t size, uint32_t uid, int programs,
    const Layout* versions, size_t count, const float (&defaults)[capacity], State<capacity>& state,
    Storable storable)
{
    if (bytes == nullptr || size < headerSize || word(bytes + 0) != uid)
        return false;
    const Layout* layout = nullptr;
    for (size_t i = 0; i < count; ++i)
        if (versions[i].version == word(bytes + 4))
            layout = &versions[i];
    if (layout == nullptr || static_cast<size_t>(layout->slots) > capacity || size != layout->size)
        return false;
    const uint32_t slotsAndProgram = word(bytes + 8);
    const uint32_t program = slotsAndProgram >> 16;
    if ((slotsAndProgram & 0xFFFFu) != static_cast<uint32_t>(layout->slots)
        || program >= static_cast<uint32_t>(programs))
        return false;
    const size_t checksumAt = layout->size - 4;
    if (crc(bytes, checksumAt) != word(bytes + checksumAt))
        return false;
    State<capacity> loaded;
    for (size_t i = 0; i < capacity; ++i) {
        if (i >= static_cast<size_t>(layout->slots)) {
            loaded.slots[i] = defaults[i];
            continue;
        }
        const uint32_t bits = word(bytes + headerSize + 4 * i);
        if (!storable(i, bits))
            return false;
        loaded.slots[i] = floatOf(bits);
    }
    loaded.program = static_cast<int>(program);
    state = loaded;
    return true;
}

// The VST 2 chunk: every slot a normalised value.
template <size_t capacity>
bool read(const uint8_t* bytes, size_t size, uint32_t uid, int programs, const Layout* versions,
    size_t count, const float (&defaults)[capacity], State<capacity>& state)
{
    return readChecked(bytes, size, uid, programs, versions, count, defaults, state,
        [](size_t, uint32_t bits) { return isStorable(bits); });
}

} // namespace chunk
