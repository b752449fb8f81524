// Fuzz target: arbitrary bytes handed to the VST 3 component's setState, of
// any of the three classes (Variant.h), through a stream that hands them
// over a few at a time.
//
// Two instances of one class, A and B, start alike; only A is offered the
// bytes. A refused state must leave A's state as B's; an accepted one must
// be a chunk the reader takes (its first bytes) headed by that plug-in's
// own VST 2 ID, come back out of getState as what it holds (SC Src as it
// came for the side-chain plug-in, at Int for the others), and be taken by
// B as well, which then says the same, while each of the other two classes
// refuses it and says what it said before.
//
// Input: flags, then the state.
//   flags bits 0..4  the most bytes a read hands over, 1 to 31 (0 to 30), or
//                    (31) all that is asked
//   flags bit 5      seal the state: write the right checksum at bytes 64..67
//   flags bits 6..7  the plug-in: 0 (and 3) stereo, 1 mono, 2 side-chain
#include <limits>
#include <vector>

#include "FuzzSupport.h"
#include "Variant.h"
#include "Vst3ABI.h"

extern "C" void* GetPluginFactory();

namespace {

using vst3::tresult;

struct Stream {
    const vst3::StreamTable* table;
    const uint8_t* bytes;
    size_t size;
    size_t position;
    int32_t perRead;
    std::vector<uint8_t> written;
};

Stream& streamOf(void* self)
{
    return *static_cast<Stream*>(self);
}

const vst3::StreamTable streamTable = {
    [](void* self, const uint8_t*, void** object) -> tresult {
        *object = self;
        return vst3::resultOk;
    },
    [](void*) -> uint32_t { return 1; },
    [](void*) -> uint32_t { return 1; },
    [](void* self, void* buffer, int32_t want, int32_t* got) -> tresult {
        Stream& s = streamOf(self);
        FUZZ_CHECK(want >= 0, "a read of %d bytes", want);
        size_t n = static_cast<size_t>(want < s.perRead ? want : s.perRead);
        n = n < s.size - s.position ? n : s.size - s.position;
        if (n > 0)
            std::memcpy(buffer, s.bytes + s.position, n);
        s.position += n;
        *got = static_cast<int32_t>(n);
        return vst3::resultOk;
    },
    [](void* self, void* buffer, int32_t size, int32_t* put) -> tresult {
        const uint8_t* p = static_cast<const uint8_t*>(buffer);
        streamOf(self).written.insert(streamOf(self).written.end(), p, p + size);
        *put = size;
        return vst3::resultOk;
    },
    [](void*, int64_t, int32_t, int64_t*) -> tresult { return vst3::notImplemented; },
    [](void* self, int64_t* position) -> tresult {
        *position = static_cast<int64_t>(streamOf(self).position);
        return vst3::resultOk;
    },
};

const vst3::ComponentTable& component(void* c)
{
    return vst3::tableOf<vst3::ComponentTable>(c);
}

// SC Src's slot in the chunk, which only the side-chain plug-in keeps as
// the state carries it.
constexpr size_t sourceAt = chunk::headerSize
    + 4 * static_cast<size_t>(kiln::parameterTable[kiln::parameter::sidechainSource].slot);

void* create(const variant::Identity& identity)
{
    void* f = GetPluginFactory();
    void* c = nullptr;
    vst3::tableOf<vst3::FactoryTable>(f).createInstance(
        f, identity.vst3Class, reinterpret_cast<const char*>(vst3::iid::component.bytes), &c);
    FUZZ_CHECK(c != nullptr, "no instance of %s", identity.name);
    return c;
}

std::vector<uint8_t> stateOf(void* c)
{
    Stream s { &streamTable, nullptr, 0, 0, 1, {} };
    FUZZ_CHECK(component(c).getState(c, &s) == vst3::resultOk, "getState failed");
    return s.written;
}

tresult offer(void* c, const uint8_t* bytes, size_t size, int32_t perRead)
{
    Stream s { &streamTable, bytes, size, 0, perRead, {} };
    return component(c).setState(c, &s);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t flags = data[0];
    const int32_t perRead
        = (flags & 31) == 31 ? std::numeric_limits<int32_t>::max() : 1 + (flags & 31);
    const variant::Identity& identity = *variant::all[(flags >> 6) % 3];
    std::vector<uint8_t> bytes(data + 1, data + size);
    if ((flags & 32) != 0 && bytes.size() >= fuzz::chunkBytes)
        fuzz::put(bytes.data() + fuzz::checksumAt, fuzz::chunkChecksum(bytes.data()));
    void* a = create(identity);
    void* b = create(identity);
    const std::vector<uint8_t> before = stateOf(a);
    const tresult taken = offer(a, bytes.data(), bytes.size(), perRead);
    const std::vector<uint8_t> after = stateOf(a);
    if (taken != vst3::resultOk) {
        FUZZ_CHECK(
            after == before, "a refused state of %zu bytes changed the instance", bytes.size());
    } else {
        FUZZ_CHECK(bytes.size() >= chunk::written.size, "%zu bytes taken as a state", bytes.size());
        FUZZ_CHECK(after.size() == chunk::written.size, "getState wrote %zu bytes", after.size());
        FUZZ_CHECK(fuzz::word(bytes.data()) == static_cast<uint32_t>(identity.vst2Id),
            "%s takes a state headed %08x", identity.name, fuzz::word(bytes.data()));
        std::vector<uint8_t> held(bytes.begin(), bytes.begin() + chunk::written.size);
        if (identity.keyChannels == 0) {
            fuzz::put(held.data() + sourceAt, 0);
            fuzz::put(held.data() + fuzz::checksumAt, fuzz::chunkChecksum(held.data()));
        }
        FUZZ_CHECK(after == held, "getState says other than the state %s took", identity.name);
        FUZZ_CHECK(offer(b, after.data(), after.size(), perRead) == vst3::resultOk,
            "the state it hands out is refused");
        FUZZ_CHECK(stateOf(b) == after, "the state does not survive a second load");
        // What A says, offered to each other class.
        for (const variant::Identity* other : variant::all) {
            if (other == &identity)
                continue;
            void* c = create(*other);
            const std::vector<uint8_t> own = stateOf(c);
            FUZZ_CHECK(offer(c, after.data(), after.size(), perRead) != vst3::resultOk,
                "%s takes the state of %s", other->name, identity.name);
            FUZZ_CHECK(stateOf(c) == own, "%s refuses the state of %s but changes", other->name,
                identity.name);
            component(c).release(c);
        }
    }
    component(a).release(a);
    component(b).release(b);
    return 0;
}
