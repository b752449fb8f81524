// Shared by the fuzz targets: reading a fuzzer's bytes as a stream of small
// decisions, the values worth trying at the plug-in's boundary, and a check
// that stops the run with a message. Each target is one function,
// LLVMFuzzerTestOneInput, built either into a libFuzzer binary or into the
// corpus replay that the normal test suite runs.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include <zlib.h>

#include "ParameterTable.h"
#include "StateChunk.h"
#include "Vst2ABI.h"

extern "C" AEffect* VSTPluginMain(AudioMaster master);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// A failed invariant is a finding: abort so that libFuzzer keeps the input
// and the replay test fails.
#define FUZZ_CHECK(condition, ...)                                                                 \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(                                                                          \
                stderr, "%s:%d: invariant failed: %s\n  ", __FILE__, __LINE__, #condition);        \
            std::fprintf(stderr, __VA_ARGS__);                                                     \
            std::fputc('\n', stderr);                                                              \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace fuzz {

// Reads the input front to back; once it is used up every read answers 0, so
// any input decodes to a finite sequence of requests.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size)
        : data_(data)
        , size_(size)
    {
    }

    bool empty() const { return at_ >= size_; }
    size_t remaining() const { return empty() ? 0 : size_ - at_; }

    uint8_t byte() { return empty() ? 0 : data_[at_++]; }

    uint16_t u16()
    {
        uint16_t low = byte();
        return static_cast<uint16_t>(low | byte() << 8);
    }

    uint32_t u32()
    {
        uint32_t low = u16();
        return low | static_cast<uint32_t>(u16()) << 16;
    }

    int32_t i32() { return static_cast<int32_t>(u32()); }

    float anyFloat()
    {
        uint32_t bits = u32();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    // Mostly the values a host boundary should be tried with, sometimes any
    // bit pattern at all.
    float interestingFloat()
    {
        static const float table[] = { 0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 0.25f, 0.75f, 0.4996f,
            0.0005f, 0.999f, 1.0000001f, -0.2f, 1.5f, 2.0f, 1e6f, -1e6f, 1e30f, -1e30f,
            std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
            std::numeric_limits<float>::min(), std::numeric_limits<float>::denorm_min(),
            -std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::infinity(),
            -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
            -std::numeric_limits<float>::quiet_NaN(), 8000.0f, 7999.9f, 44100.0f, 48000.0f,
            96000.0f, 192000.0f, 192000.02f };
        constexpr uint8_t tableSize = sizeof table / sizeof table[0];
        uint8_t pick = byte();
        if (pick < 3 * tableSize)
            return table[pick % tableSize];
        if (pick < 240)
            return static_cast<float>(byte()) / 255.0f;
        return anyFloat();
    }

    // Fills n bytes (zero once the input is used up).
    void bytes(uint8_t* out, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            out[i] = byte();
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

inline uint32_t bitsOf(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline bool inUnitRange(float value)
{
    return value >= 0.0f && value <= 1.0f;
}

constexpr int parameterCount = kiln::parameterCount;

// The state chunk as a host stores it: fixed size, little-endian words.
constexpr size_t chunkBytes = chunk::written.size;
constexpr int chunkSlots = chunk::written.slots;
constexpr size_t checksumAt = chunkBytes - 4;
constexpr uint32_t chunkMagic = 0x514D5256;

inline uint32_t word(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8
        | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void put(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The standard CRC-32 of what precedes the checksum, from zlib: an oracle
// independent of the plug-in's own bitwise implementation.
inline uint32_t chunkChecksum(const uint8_t* block)
{
    return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), block, static_cast<uInt>(checksumAt)));
}

// The host side of every target. The callback checks what the plug-in
// reports (only the two notifications, readings within 0..1) and records it
// so two instances can be compared call by call.
struct HostCall {
    AEffect* effect;
    int32_t opcode;
    int32_t index;
    uint32_t optBits;
};

inline std::vector<HostCall>& hostCalls()
{
    static std::vector<HostCall> calls;
    return calls;
}

inline intptr_t checkingMaster(
    AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    FUZZ_CHECK(opcode == audioMasterAutomate || opcode == audioMasterUpdateDisplay,
        "the plug-in sent host opcode %d", opcode);
    if (opcode == audioMasterAutomate) {
        FUZZ_CHECK(index >= 0 && index < parameterCount, "automation of parameter %d", index);
        FUZZ_CHECK(inUnitRange(opt), "automation of parameter %d with %g", index,
            static_cast<double>(opt));
    }
    FUZZ_CHECK(value == 0 && ptr == nullptr, "host opcode %d with value %ld and a pointer", opcode,
        static_cast<long>(value));
    hostCalls().push_back(HostCall { effect, opcode, index, bitsOf(opt) });
    return 0;
}

inline std::vector<HostCall> callsOf(const AEffect* effect)
{
    std::vector<HostCall> mine;
    for (const HostCall& call : hostCalls())
        if (call.effect == effect)
            mine.push_back(call);
    return mine;
}

inline bool sameCalls(const std::vector<HostCall>& a, const std::vector<HostCall>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].opcode != b[i].opcode || a[i].index != b[i].index || a[i].optBits != b[i].optBits)
            return false;
    return true;
}

inline intptr_t dispatch(AEffect* fx, int32_t opcode, int32_t index = 0, intptr_t value = 0,
    void* ptr = nullptr, float opt = 0.0f)
{
    return fx->dispatcher(fx, opcode, index, value, ptr, opt);
}

// Everything a host can read back from an instance without processing audio.
struct Snapshot {
    uint32_t values[parameterCount];
    intptr_t program;
    intptr_t chunkSize;
    uint8_t chunk[chunkBytes];

    bool operator==(const Snapshot& other) const
    {
        return std::memcmp(values, other.values, sizeof values) == 0 && program == other.program
            && chunkSize == other.chunkSize && std::memcmp(chunk, other.chunk, sizeof chunk) == 0;
    }
    bool operator!=(const Snapshot& other) const { return !(*this == other); }
};

inline Snapshot snapshot(AEffect* fx)
{
    Snapshot s {};
    for (int i = 0; i < parameterCount; ++i)
        s.values[i] = bitsOf(fx->getParameter(fx, i));
    s.program = dispatch(fx, effGetProgram);
    void* where = nullptr;
    s.chunkSize = dispatch(fx, effGetChunk, 0, 0, &where);
    if (s.chunkSize == static_cast<intptr_t>(chunkBytes) && where != nullptr)
        std::memcpy(s.chunk, where, chunkBytes);
    return s;
}

// Every parameter, readings included, must read within 0..1.
inline void checkParameterRange(AEffect* fx)
{
    for (int i = 0; i < parameterCount; ++i) {
        float value = fx->getParameter(fx, i);
        FUZZ_CHECK(inUnitRange(value), "parameter %d reads %g", i, static_cast<double>(value));
    }
}

} // namespace fuzz
