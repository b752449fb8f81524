// The stand-in host the shell's tests go through: it loads the built
// Marrowlight object with dlopen and obtains instances through VSTPluginMain,
// exactly as a real host does. Its callback records every call the plug-in
// makes into a fixed-size log, so recording allocates nothing on the audio
// path. Beside the loader it offers what a test needs to look at an instance
// from outside: text answers read from poisoned buffers, the chunk, a
// snapshot of everything a host can observe, and audio runs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "ParameterTable.h"
#include "StateChunk.h"
#include "VstHost.h"

namespace testhost {

// The bit pattern of a float, for exact comparisons (-0.0 and NaN included).
inline uint32_t bitsOf(float x)
{
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// The counts from the parameter description; the identifiers themselves
// are pinned against literals in tests/shell/StoredFormatTest.cpp.
constexpr int parameterCount = kiln::parameterCount;
constexpr int stateCount = kiln::stateCount;
constexpr size_t chunkSize = chunk::written.size;

// Parameter indexes in a fixed order, read like an array.
template <size_t n> struct IndexList {
    int index[n];
    template <class I> constexpr int operator[](I i) const { return index[i]; }
    constexpr const int* begin() const { return index; }
    constexpr const int* end() const { return index + n; }
};

using SlotList = IndexList<static_cast<size_t>(stateCount)>;
using ReadingList = IndexList<static_cast<size_t>(kiln::readingCount)>;

constexpr SlotList slotParameters()
{
    SlotList list {};
    for (int slot = 0; slot < stateCount; ++slot)
        list.index[slot] = kiln::slotParameter(slot);
    return list;
}

constexpr ReadingList readings()
{
    ReadingList list {};
    for (int i = 0; i < kiln::readingCount; ++i)
        list.index[i] = kiln::readingParameter(i);
    return list;
}

// Parameter index of each state slot, in slot order.
constexpr SlotList stateParameters = slotParameters();
// The readings the plug-in reports at every notification, in that order.
constexpr ReadingList readingParameters = readings();

struct HostCall {
    AEffect* effect;
    int32_t opcode;
    int32_t index;
    intptr_t value;
    bool ptrIsNull;
    float opt;
};

// Path of the plug-in under test (the build tree's Marrowlight.so).
const char* pluginPath();

// The module, opened once per process; a failure to open fails the test.
const vsthost::Module& module();

// The recording host callback.
intptr_t recordingMaster(
    AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

// Calls recorded for one effect since the last clear, in order.
std::vector<HostCall> recordedCalls(const AEffect* effect);
void clearRecordedCalls();

// An instance that is closed when the object goes out of scope.
class Instance {
public:
    explicit Instance(AudioMaster master = recordingMaster);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    AEffect* get() const { return fx_; }
    AEffect* operator->() const { return fx_; }
    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
        float opt = 0.0f) const
    {
        return fx_->dispatcher(fx_, opcode, index, value, ptr, opt);
    }
    float get(int32_t index) const { return fx_->getParameter(fx_, index); }
    void set(int32_t index, float value) const { fx_->setParameter(fx_, index, value); }
    std::vector<HostCall> calls() const { return recordedCalls(fx_); }

private:
    AEffect* fx_ = nullptr;
};

// ---- Text answers ----------------------------------------------------------

// One text request made into a buffer poisoned well past its capacity.
struct TextAnswer {
    intptr_t result = 0;
    std::string text; // the buffer up to its first zero byte
    bool filled = false; // a terminator inside capacity, only zeros after it up to capacity
    bool untouched = false; // not one byte of the buffer was written
    bool overrun = false; // a byte at or past capacity was written
};

TextAnswer askText(const Instance& fx, int32_t opcode, int32_t index, size_t capacity);

// ---- State chunk -------------------------------------------------------------

using Chunk = std::array<uint8_t, chunkSize>;

// effGetChunk; a wrong answer fails the test and returns zeros.
Chunk getChunk(const Instance& fx);
intptr_t setChunk(const Instance& fx, const void* bytes, intptr_t size = chunkSize);

// A well-formed chunk holding these slot values and program, its checksum
// computed by zlib.
Chunk makeChunk(const std::array<float, stateCount>& slots, int program = 0);
// Recomputes the checksum (zlib) after a test edited the bytes.
void seal(Chunk& chunk);
void putWord(uint8_t* at, uint32_t v);
uint32_t wordAt(const uint8_t* at);
// The slot values of factory program 0, to edit from.
std::array<float, stateCount> programZeroSlots();

// ---- Guarded memory ----------------------------------------------------------

// Two pages, the second inaccessible: a block placed at the end of the first
// faults on the first byte read or written past it.
class GuardedPage {
public:
    GuardedPage();
    ~GuardedPage();
    GuardedPage(const GuardedPage&) = delete;
    GuardedPage& operator=(const GuardedPage&) = delete;
    // The last n accessible bytes.
    uint8_t* tail(size_t n) const { return base_ + size_ - n; }

private:
    uint8_t* base_ = nullptr;
    size_t size_ = 0;
};

// ---- Observable state --------------------------------------------------------

// Everything a host can read back without running audio. Values are compared
// by bit pattern, so -0.0 and 0.0 differ.
struct Snapshot {
    std::array<float, parameterCount> values {};
    intptr_t program = 0;
    Chunk chunk {};
    std::string programName;
    std::array<std::string, parameterCount> names, labels, displays;
};

Snapshot snapshot(const Instance& fx);
bool operator==(const Snapshot& a, const Snapshot& b);
inline bool operator!=(const Snapshot& a, const Snapshot& b)
{
    return !(a == b);
}
std::ostream& operator<<(std::ostream& out, const Snapshot& s);

// ---- Audio -------------------------------------------------------------------

// Two channels of host audio with the pointer array a host passes.
struct Stereo {
    explicit Stereo(size_t frames, float fill = 0.0f);
    float** channels()
    {
        pointers = { left.data(), right.data() };
        return pointers.data();
    }
    size_t frames() const { return left.size(); }
    std::vector<float> left, right;
    std::array<float*, 2> pointers {};
};

bool operator==(const Stereo& a, const Stereo& b); // bit patterns, both channels

// A reproducible signal with peaks up to amplitude; seed from testSeed().
Stereo noise(size_t frames, float amplitude, uint32_t seed);

// The seed of random inputs: MARROWLIGHT_SEED if set, else a fixed one.
uint32_t testSeed();

enum class Callback { replace, accumulate };

// Runs the whole of in through the instance in host blocks of blockFrames.
void run(const Instance& fx, Stereo& in, Stereo& out, int32_t blockFrames,
    Callback callback = Callback::replace);

// The next notification the plug-in sends while silent blocks of
// blockFrames run: after how many frames, and its calls (empty if none came
// within maxFrames).
struct Notification {
    int32_t frames = 0;
    std::vector<HostCall> calls;
    bool refreshed() const; // re-announced the stored parameters
};
Notification nextNotification(
    const Instance& fx, int32_t blockFrames = 512, int32_t maxFrames = 1 << 18);

// True when the next notification re-announces the stored parameters (a
// refresh was pending). Consumes the notification.
bool refreshPending(const Instance& fx);

// ---- Detent position ---------------------------------------------------------

// Leaves Timing at 1.0 with the host's last position (1.1 steps) known: a
// write of 0.575 then moves on from 1.1 upwards and keeps 1.0, while from an
// unknown position it is taken relative to the stored value and drops to 0.5.
void trackTimingPosition(const Instance& fx);
// Probes what trackTimingPosition set up; changes Timing.
bool timingPositionKept(const Instance& fx);

} // namespace testhost
