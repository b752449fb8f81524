// Fuzz target: arbitrary bytes handed to the VST 3 component's setState,
// through a stream that hands them over a few at a time.
//
// Two instances, A and B, start alike; only A is offered the bytes. A
// refused state must leave A's state as B's; an accepted one must be a
// chunk the reader takes (its first bytes), come back out of getState as
// what it holds, and be taken by B as well, which then says the same.
//
// Input: the most bytes a read hands over (1 to 64, from the first byte),
// then the state.
#include <vector>

#include "FuzzSupport.h"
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

void* create()
{
    void* f = GetPluginFactory();
    vst3::PClassInfo info {};
    vst3::tableOf<vst3::FactoryTable>(f).getClassInfo(f, 0, &info);
    void* c = nullptr;
    vst3::tableOf<vst3::FactoryTable>(f).createInstance(f, reinterpret_cast<const char*>(info.cid),
        reinterpret_cast<const char*>(vst3::iid::component.bytes), &c);
    FUZZ_CHECK(c != nullptr, "no instance");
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
    const int32_t perRead = 1 + data[0] % 64;
    void* a = create();
    void* b = create();
    const std::vector<uint8_t> before = stateOf(a);
    const tresult taken = offer(a, data + 1, size - 1, perRead);
    const std::vector<uint8_t> after = stateOf(a);
    if (taken != vst3::resultOk) {
        FUZZ_CHECK(after == before, "a refused state of %zu bytes changed the instance", size - 1);
    } else {
        FUZZ_CHECK(size - 1 >= chunk::written.size, "%zu bytes taken as a state", size - 1);
        FUZZ_CHECK(after.size() == chunk::written.size, "getState wrote %zu bytes", after.size());
        FUZZ_CHECK(offer(b, after.data(), after.size(), perRead) == vst3::resultOk,
            "the state it hands out is refused");
        FUZZ_CHECK(stateOf(b) == after, "the state does not survive a second load");
    }
    component(a).release(a);
    component(b).release(b);
    return 0;
}
