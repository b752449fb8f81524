#include "TestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iomanip>

#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include "FactoryPresets.h"

namespace testhost {

namespace {

constexpr size_t logCapacity = 1 << 16;
HostCall callLog[logCapacity];
std::atomic<size_t> logSize { 0 };

constexpr unsigned char poison = 0xA5;
constexpr size_t poisonMargin = 64;

} // namespace

const char* pluginPath()
{
    const char* fromEnvironment = std::getenv("MARROWLIGHT_PLUGIN");
    return fromEnvironment != nullptr ? fromEnvironment : MARROWLIGHT_PLUGIN;
}

const vsthost::Module& module()
{
    static vsthost::Module loaded;
    static std::string error;
    if (!loaded.isOpen() && !loaded.open(pluginPath(), error))
        ADD_FAILURE() << error;
    return loaded;
}

intptr_t recordingMaster(
    AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    size_t at = logSize.fetch_add(1);
    if (at < logCapacity)
        callLog[at] = HostCall { effect, opcode, index, value, ptr == nullptr, opt };
    return 0;
}

std::vector<HostCall> recordedCalls(const AEffect* effect)
{
    std::vector<HostCall> calls;
    size_t n = std::min(logSize.load(), logCapacity);
    for (size_t i = 0; i < n; ++i)
        if (callLog[i].effect == effect)
            calls.push_back(callLog[i]);
    return calls;
}

void clearRecordedCalls()
{
    logSize.store(0);
}

Instance::Instance(AudioMaster master)
{
    std::string error;
    fx_ = module().instantiate(master, error);
    if (fx_ == nullptr)
        ADD_FAILURE() << error;
}

Instance::~Instance()
{
    if (fx_ != nullptr)
        fx_->dispatcher(fx_, effClose, 0, 0, nullptr, 0.0f);
}

TextAnswer askText(const Instance& fx, int32_t opcode, int32_t index, size_t capacity)
{
    std::vector<unsigned char> buffer(capacity + poisonMargin, poison);
    TextAnswer answer;
    answer.result = fx.dispatch(opcode, index, 0, buffer.data());
    answer.overrun = std::any_of(buffer.begin() + static_cast<std::ptrdiff_t>(capacity),
        buffer.end(), [](unsigned char b) { return b != poison; });
    answer.untouched
        = std::all_of(buffer.begin(), buffer.end(), [](unsigned char b) { return b == poison; });
    auto inside = buffer.begin() + static_cast<std::ptrdiff_t>(capacity);
    auto terminator = std::find(buffer.begin(), inside, 0);
    answer.text.assign(buffer.begin(), terminator);
    answer.filled = terminator != inside
        && std::all_of(terminator, inside, [](unsigned char b) { return b == 0; });
    return answer;
}

Chunk getChunk(const Instance& fx)
{
    Chunk chunk {};
    void* address = nullptr;
    intptr_t size = fx.dispatch(effGetChunk, 0, 0, &address);
    EXPECT_EQ(size, static_cast<intptr_t>(chunkSize));
    EXPECT_NE(address, nullptr);
    if (size == static_cast<intptr_t>(chunkSize) && address != nullptr)
        std::memcpy(chunk.data(), address, chunkSize);
    return chunk;
}

intptr_t setChunk(const Instance& fx, const void* bytes, intptr_t size)
{
    return fx.dispatch(effSetChunk, 0, size, const_cast<void*>(bytes));
}

void putWord(uint8_t* at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t wordAt(const uint8_t* at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8
        | static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

void seal(Chunk& chunk)
{
    constexpr size_t checksumAt = chunkSize - 4;
    putWord(chunk.data() + checksumAt,
        static_cast<uint32_t>(crc32(0L, chunk.data(), static_cast<uInt>(checksumAt))));
}

Chunk makeChunk(const std::array<float, stateCount>& slots, int program)
{
    Chunk chunk {};
    putWord(chunk.data(), 0x514D5256u);
    putWord(chunk.data() + 4, chunk::written.version);
    putWord(
        chunk.data() + 8, static_cast<uint32_t>(stateCount) | static_cast<uint32_t>(program) << 16);
    for (size_t i = 0; i < slots.size(); ++i)
        putWord(chunk.data() + 12 + 4 * i, bitsOf(slots[i]));
    seal(chunk);
    return chunk;
}

std::array<float, stateCount> programZeroSlots()
{
    std::array<float, stateCount> slots {};
    std::copy(std::begin(factory::presets[0].values), std::end(factory::presets[0].values),
        slots.begin());
    return slots;
}

GuardedPage::GuardedPage()
{
    size_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* memory
        = mmap(nullptr, 2 * size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        ADD_FAILURE() << "mmap failed";
        return;
    }
    base_ = static_cast<uint8_t*>(memory);
    if (mprotect(base_ + size_, size_, PROT_NONE) != 0)
        ADD_FAILURE() << "mprotect failed";
}

GuardedPage::~GuardedPage()
{
    if (base_ != nullptr)
        munmap(base_, 2 * size_);
}

Snapshot snapshot(const Instance& fx)
{
    Snapshot s;
    for (int i = 0; i < parameterCount; ++i) {
        s.values[static_cast<size_t>(i)] = fx.get(i);
        s.names[static_cast<size_t>(i)] = askText(fx, effGetParamName, i, paramTextCapacity).text;
        s.labels[static_cast<size_t>(i)] = askText(fx, effGetParamLabel, i, paramTextCapacity).text;
        s.displays[static_cast<size_t>(i)]
            = askText(fx, effGetParamDisplay, i, paramTextCapacity).text;
    }
    s.program = fx.dispatch(effGetProgram);
    s.programName = askText(fx, effGetProgramName, 0, programNameCapacity).text;
    s.chunk = getChunk(fx);
    return s;
}

bool operator==(const Snapshot& a, const Snapshot& b)
{
    return std::memcmp(a.values.data(), b.values.data(), sizeof a.values) == 0
        && a.program == b.program && a.chunk == b.chunk && a.programName == b.programName
        && a.names == b.names && a.labels == b.labels && a.displays == b.displays;
}

std::ostream& operator<<(std::ostream& out, const Snapshot& s)
{
    out << "program " << s.program << " \"" << s.programName << "\"\n";
    for (size_t i = 0; i < s.values.size(); ++i)
        out << "  " << i << " " << s.names[i] << " = " << std::setprecision(9) << s.values[i]
            << " \"" << s.displays[i] << "\" " << s.labels[i] << "\n";
    out << "  chunk";
    for (unsigned byte : s.chunk)
        out << " " << std::hex << std::setw(2) << std::setfill('0') << byte;
    return out << std::dec << std::setfill(' ');
}

Stereo::Stereo(size_t frames, float fill)
    : left(frames, fill)
    , right(frames, fill)
{
}

bool operator==(const Stereo& a, const Stereo& b)
{
    auto same = [](const std::vector<float>& x, const std::vector<float>& y) {
        return x.size() == y.size()
            && std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0;
    };
    return same(a.left, b.left) && same(a.right, b.right);
}

Stereo noise(size_t frames, float amplitude, uint32_t seed)
{
    Stereo s(frames);
    uint32_t state = seed != 0 ? seed : 1;
    auto next = [&state, amplitude] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return amplitude * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
    };
    for (size_t i = 0; i < frames; ++i) {
        s.left[i] = next();
        s.right[i] = next();
    }
    return s;
}

uint32_t testSeed()
{
    const char* text = std::getenv("MARROWLIGHT_SEED");
    return text != nullptr ? static_cast<uint32_t>(std::strtoul(text, nullptr, 0)) : 0x5EED1234u;
}

void run(const Instance& fx, Stereo& in, Stereo& out, int32_t blockFrames, Callback callback)
{
    const int32_t total = static_cast<int32_t>(in.frames());
    for (int32_t at = 0; at < total; at += blockFrames) {
        const int32_t n = std::min(blockFrames, total - at);
        float* inputs[2] = { in.left.data() + at, in.right.data() + at };
        float* outputs[2] = { out.left.data() + at, out.right.data() + at };
        if (callback == Callback::replace)
            fx->processReplacing(fx.get(), inputs, outputs, n);
        else
            fx->process(fx.get(), inputs, outputs, n);
    }
}

bool Notification::refreshed() const
{
    return std::any_of(calls.begin(), calls.end(),
        [](const HostCall& c) { return c.opcode == audioMasterUpdateDisplay; });
}

Notification nextNotification(const Instance& fx, int32_t blockFrames, int32_t maxFrames)
{
    Stereo in(static_cast<size_t>(blockFrames)), out(static_cast<size_t>(blockFrames));
    clearRecordedCalls();
    Notification next;
    while (next.frames < maxFrames) {
        fx->processReplacing(fx.get(), in.channels(), out.channels(), blockFrames);
        next.frames += blockFrames;
        next.calls = fx.calls();
        if (!next.calls.empty())
            break;
    }
    return next;
}

bool refreshPending(const Instance& fx)
{
    Notification next = nextNotification(fx);
    EXPECT_FALSE(next.calls.empty()) << "no notification";
    return next.refreshed();
}

void trackTimingPosition(const Instance& fx)
{
    fx.set(5, 0.5f);
    fx.set(5, 0.55f);
    EXPECT_EQ(fx.get(5), 1.0f);
}

bool timingPositionKept(const Instance& fx)
{
    fx.set(5, 0.575f);
    return fx.get(5) == 1.0f;
}

} // namespace testhost
