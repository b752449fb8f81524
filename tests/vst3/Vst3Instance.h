// Our own VST 3 test host: it opens the bundle's object with dlopen, takes
// the factory from GetPluginFactory and speaks to an instance through the
// raw interfaces (our declarations in plugin/Vst3ABI.h), as a host does,
// with streams, parameter changes and value queues of its own. Header only.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "TestHost.h"
#include "Vst3ABI.h"

namespace vst3test {

using vst3::tresult;

// The object of the built bundle (its Contents/<arch>-linux/Marrowlight.so).
inline const char* objectPath()
{
    return MARROWLIGHT_VST3_OBJECT;
}

// Every interface pointer here points at an object whose first word is the address of its function
// table. The caller picks Table and nothing checks the choice, so object must be non-null and must
// be the face queried for that interface.
template <typename Table> const Table& t(void* object)
{
    return vst3::tableOf<Table>(object);
}

// The module, opened once for the test process.
inline void* factory()
{
    // A function-local static runs its initialiser once, even with several threads calling. The
    // result is kept whatever it is, so a failed open gives null for the rest of the process and
    // is not tried again.
    static void* f = [] {
        // RTLD_NOW resolves every function symbol here, so an unresolved one fails the open
        // instead of a later call. RTLD_LOCAL keeps the bundle's symbols out of the lookup of
        // objects loaded afterwards.
        void* handle = dlopen(objectPath(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return static_cast<void*>(nullptr);
        auto entry = reinterpret_cast<vst3::ModuleEntryProc>(dlsym(handle, "ModuleEntry"));
        auto get = reinterpret_cast<vst3::GetFactoryProc>(dlsym(handle, "GetPluginFactory"));
        // ModuleEntry has to succeed before the factory is asked for. The handle is never closed,
        // so the factory pointer and the tables behind it stay valid until the process ends.
        if (entry == nullptr || get == nullptr || !entry(handle))
            return static_cast<void*>(nullptr);
        return get();
    }();
    return f;
}

// Returns null when the object refuses the interface. A pointer that does come back carries a
// reference of its own, so each successful query needs one release().
inline void* query(void* object, const vst3::Uid& iid)
{
    void* out = nullptr;
    if (t<vst3::UnknownTable>(object).queryInterface(object, iid.bytes, &out) != vst3::resultOk)
        return nullptr;
    return out;
}

// Returns the count the object reports after the release. At 0 the object is gone and no pointer
// to it may be used again.
inline uint32_t release(void* object)
{
    return t<vst3::UnknownTable>(object).release(object);
}

// Reads at most 128 units, so a full String128 with no terminator is not overrun. Each unit is
// narrowed to one char, so only ASCII text comes through unchanged.
inline std::string ascii(const vst3::char16* s)
{
    std::string out;
    for (int i = 0; i < 128 && s[i] != 0; ++i)
        out += static_cast<char>(s[i]);
    return out;
}

// The parameter is a reference to an array of exactly 128 units, so a shorter buffer does not
// compile. Text is cut after 127 characters to leave room for the zero, and units after that zero
// keep their old content.
inline void utf16(const std::string& s, vst3::char16 (&out)[128])
{
    size_t i = 0;
    for (; i < s.size() && i < 127; ++i)
        out[i] = static_cast<vst3::char16>(s[i]);
    out[i] = 0;
}

// A stream over bytes that hands over at most `perRead` bytes a call, as
// some hosts' streams do.
struct Stream {
    // Must stay the first member: the plug-in is handed the address of the Stream and finds the
    // function table by reading the first word there.
    const vst3::StreamTable* table;
    std::vector<uint8_t> bytes;
    // The read position only. Writing appends to bytes and does not move it, and it never passes
    // bytes.size().
    size_t position = 0;
    int32_t perRead = 1 << 30;

    // Only declared here, because the definition needs the address of streamTable, whose functions
    // in turn need the complete Stream.
    explicit Stream(std::vector<uint8_t> b = {}, int32_t most = 1 << 30);
};

inline Stream& streamOf(void* self)
{
    return *static_cast<Stream*>(self);
}

// The entries are matched by position, so their order must be that of StreamTable. The reference
// calls answer 1 and count nothing: a Stream belongs to the test that made it, and a release from
// the plug-in must not free it.
inline const vst3::StreamTable streamTable = {
    [](void* self, const uint8_t*, void** object) -> tresult {
        *object = self;
        return vst3::resultOk;
    },
    [](void*) -> uint32_t { return 1; },
    [](void*) -> uint32_t { return 1; },
    [](void* self, void* buffer, int32_t size, int32_t* got) -> tresult {
        Stream& s = streamOf(self);
        // The count is the smallest of the request, perRead and what is left. With 10 bytes,
        // position 7, perRead 5 and a request for 8, this line gives 5 and the next one 3.
        size_t n = static_cast<size_t>(size < s.perRead ? size : s.perRead);
        n = n < s.bytes.size() - s.position ? n : s.bytes.size() - s.position;
        // An empty vector may give a null data(), which memcpy must not be passed even for zero
        // bytes.
        if (n > 0)
            std::memcpy(buffer, s.bytes.data() + s.position, n);
        s.position += n;
        *got = static_cast<int32_t>(n);
        // The end of the data is no error: the call still succeeds and *got is 0. A reader has to
        // look at the count to notice a short stream.
        return vst3::resultOk;
    },
    [](void* self, void* buffer, int32_t size, int32_t* put) -> tresult {
        Stream& s = streamOf(self);
        const uint8_t* p = static_cast<const uint8_t*>(buffer);
        s.bytes.insert(s.bytes.end(), p, p + size);
        *put = size;
        return vst3::resultOk;
    },
    [](void*, int64_t, int32_t, int64_t*) -> tresult { return vst3::notImplemented; },
    [](void* self, int64_t* position) -> tresult {
        *position = static_cast<int64_t>(streamOf(self).position);
        return vst3::resultOk;
    },
};

inline Stream::Stream(std::vector<uint8_t> b, int32_t most)
    : table(&streamTable)
    , bytes(std::move(b))
    , perRead(most)
{
}

// One parameter's points in a block.
struct Queue {
    // First member for the same reason as in Stream: a Queue's address is passed off as a
    // ParamValueQueue pointer.
    const vst3::ParamValueQueueTable* table;
    vst3::ParamID id;
    // Pairs of frame offset and normalised value, kept in the order they were added. Nothing sorts
    // them, so a test has to add them in ascending offset.
    std::vector<std::pair<int32_t, double>> points;
};

// Positional like streamTable, but a request for another interface is refused and the out pointer
// cleared. Queues live inside a Changes, so here too the reference calls have nothing to count.
inline const vst3::ParamValueQueueTable queueTable = {
    [](void*, const uint8_t*, void** object) -> tresult {
        *object = nullptr;
        return vst3::noInterface;
    },
    [](void*) -> uint32_t { return 1; },
    [](void*) -> uint32_t { return 1; },
    [](void* self) -> vst3::ParamID { return static_cast<Queue*>(self)->id; },
    [](void* self) -> int32_t { return static_cast<int32_t>(static_cast<Queue*>(self)->points.size()); },
    [](void* self, int32_t i, int32_t* offset, double* value) -> tresult {
        const Queue& q = *static_cast<Queue*>(self);
        // The sign is tested first, because a negative index converted to size_t would become a
        // huge number.
        if (i < 0 || static_cast<size_t>(i) >= q.points.size())
            return vst3::invalidArgument;
        *offset = q.points[static_cast<size_t>(i)].first;
        *value = q.points[static_cast<size_t>(i)].second;
        return vst3::resultOk;
    },
    [](void* self, int32_t offset, double value, int32_t* index) -> tresult {
        Queue& q = *static_cast<Queue*>(self);
        *index = static_cast<int32_t>(q.points.size());
        // The new point goes to the end whatever its offset, and the index reported is that place.
        q.points.emplace_back(offset, value);
        return vst3::resultOk;
    },
};

// A block's parameter changes; reserve() before audio so that the plug-in's
// additions allocate nothing.
struct Changes {
    const vst3::ParameterChangesTable* table;
    // The plug-in receives pointers to the elements of this vector, so it must not grow beyond its
    // capacity during a block, or the queues already handed out would move.
    std::vector<Queue> queues;

    Changes();
    Changes& add(vst3::ParamID id, int32_t offset, double value)
    {
        // Keeps one queue for each id: a further point for a known id joins that queue. add(7, 0,
        // 0.1).add(7, 300, 0.3) makes one queue with two points.
        for (Queue& q : queues)
            if (q.id == id) {
                q.points.emplace_back(offset, value);
                return *this;
            }
        // May allocate and move the queues, so add() belongs before the block and not inside it.
        queues.push_back(Queue { &queueTable, id, { { offset, value } } });
        return *this;
    }
    // The last value reported for id, or -1.
    double last(vst3::ParamID id) const
    {
        // A queue without points is passed over. Normalised values run from 0 to 1, so -1 cannot
        // be mistaken for a reported value.
        for (const Queue& q : queues)
            if (q.id == id && !q.points.empty())
                return q.points.back().second;
        return -1.0;
    }
};

inline const vst3::ParameterChangesTable changesTable = {
    [](void*, const uint8_t*, void** object) -> tresult {
        *object = nullptr;
        return vst3::noInterface;
    },
    [](void*) -> uint32_t { return 1; },
    [](void*) -> uint32_t { return 1; },
    [](void* self) -> int32_t { return static_cast<int32_t>(static_cast<Changes*>(self)->queues.size()); },
    [](void* self, int32_t i) -> vst3::ParamValueQueue* {
        Changes& c = *static_cast<Changes*>(self);
        if (i < 0 || static_cast<size_t>(i) >= c.queues.size())
            return nullptr;
        return reinterpret_cast<vst3::ParamValueQueue*>(&c.queues[static_cast<size_t>(i)]);
    },
    [](void* self, const vst3::ParamID* id, int32_t* index) -> vst3::ParamValueQueue* {
        Changes& c = *static_cast<Changes*>(self);
        for (size_t i = 0; i < c.queues.size(); ++i)
            if (c.queues[i].id == *id) {
                *index = static_cast<int32_t>(i);
                return reinterpret_cast<vst3::ParamValueQueue*>(&c.queues[i]);
            }
        // A Changes that was never reserved has size 0 and capacity 0, so it refuses the first new
        // queue. Stopping at the capacity also means push_back never moves queues whose addresses
        // were already returned.
        if (c.queues.size() == c.queues.capacity())
            return nullptr; // no allocation while audio runs
        *index = static_cast<int32_t>(c.queues.size());
        c.queues.push_back(Queue { &queueTable, *id, {} });
        c.queues.back().points.reserve(8);
        return reinterpret_cast<vst3::ParamValueQueue*>(&c.queues.back());
    },
};

inline Changes::Changes()
    : table(&changesTable)
{
}

// The factory's classes, in its order: the stereo plug-in, the mono one,
// the side-chain one.
enum Class : int32_t { stereoClass = 0, monoClass = 1, sidechainClass = 2 };

// One instance of a class through the raw interfaces.
struct Instance {
    // Holds the reference createInstance gave. The other three faces each hold one more from
    // query(), and all four are given back in the destructor.
    void* component = nullptr;
    void* processor = nullptr;
    void* controller = nullptr;
    void* units = nullptr;

    // Stops at the first step that yields no object and leaves the remaining pointers null, so a
    // test checks ok() before it calls through the accessors.
    explicit Instance(int32_t classIndex = stereoClass)
    {
        void* f = factory();
        if (f == nullptr)
            return;
        // The class id is read from the factory by index, so an Instance depends on the order of
        // the classes and not on their ids.
        vst3::PClassInfo info {};
        t<vst3::FactoryTable>(f).getClassInfo(f, classIndex, &info);
        t<vst3::FactoryTable>(f).createInstance(f, reinterpret_cast<const char*>(info.cid),
            reinterpret_cast<const char*>(vst3::iid::component.bytes), &component);
        if (component == nullptr)
            return;
        t<vst3::ComponentTable>(component).initialize(component, nullptr);
        processor = query(component, vst3::iid::audioProcessor);
        controller = query(component, vst3::iid::editController);
        units = query(component, vst3::iid::unitInfo);
    }
    ~Instance()
    {
        // The extra faces go first, so the component's own reference keeps the object alive
        // through terminate(). The last release comes after that.
        for (void* face : { units, controller, processor })
            if (face != nullptr)
                release(face);
        if (component != nullptr) {
            t<vst3::ComponentTable>(component).terminate(component);
            release(component);
        }
    }
    // A copy would release the same references a second time.
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    bool ok() const { return component && processor && controller && units; }
    // The accessors read through the pointer without a test, so they may be used only when ok()
    // holds.
    const vst3::ComponentTable& c() const { return t<vst3::ComponentTable>(component); }
    const vst3::ProcessorTable& p() const { return t<vst3::ProcessorTable>(processor); }
    const vst3::ControllerTable& e() const { return t<vst3::ControllerTable>(controller); }
    const vst3::UnitInfoTable& u() const { return t<vst3::UnitInfoTable>(units); }

    tresult setup(double rate, int32_t maxBlock, int32_t sampleSize = vst3::sample32)
    {
        vst3::ProcessSetup s { vst3::processRealtime, sampleSize, maxBlock, rate };
        return p().setupProcessing(processor, &s);
    }
    // The documented order: set up, activate, start processing.
    void start(double rate = 44100.0, int32_t maxBlock = 4096)
    {
        setup(rate, maxBlock);
        c().setActive(component, 1);
        p().setProcessing(processor, 1);
    }
    // The reverse of start(): processing ends before the component is deactivated.
    void stop()
    {
        p().setProcessing(processor, 0);
        c().setActive(component, 0);
    }

    // One block of frames from offset, in place when inPlace.
    tresult block(testhost::Stereo& in, testhost::Stereo& out, size_t offset, int32_t frames,
        Changes* changes = nullptr, Changes* reported = nullptr, bool inPlace = false,
        uint64_t* silence = nullptr)
    {
        // offset + frames must not exceed the length of either buffer, since nothing here checks
        // it.
        float* inCh[2] = { in.left.data() + offset, in.right.data() + offset };
        float* outCh[2] = { out.left.data() + offset, out.right.data() + offset };
        vst3::AudioBusBuffers inBus {}, outBus {};
        inBus.numChannels = 2;
        inBus.channelBuffers32 = inCh;
        outBus.numChannels = 2;
        // In place, the plug-in writes over the input buffers and out is left untouched, so the
        // caller finds the result in in.
        outBus.channelBuffers32 = inPlace ? inCh : outCh;
        vst3::ProcessData d {};
        d.processMode = vst3::processRealtime;
        d.symbolicSampleSize = vst3::sample32;
        d.numSamples = frames;
        d.numInputs = 1;
        d.numOutputs = 1;
        d.inputs = &inBus;
        d.outputs = &outBus;
        // Works because the table pointer is the first member of Changes. A null pointer stays
        // null through the cast, which tells the plug-in that there are no changes.
        d.inputParameterChanges = reinterpret_cast<vst3::ParameterChanges*>(changes);
        d.outputParameterChanges = reinterpret_cast<vst3::ParameterChanges*>(reported);
        const tresult r = p().process(processor, &d);
        if (silence != nullptr)
            *silence = outBus.silenceFlags;
        return r;
    }
    // One block through the buses as given: the main input's channels, the
    // key's (none: no key bus), the main output's. Allocates nothing.
    tresult buses(std::vector<float*>& main, std::vector<float*>& key, std::vector<float*>& out,
        int32_t frames, Changes* changes = nullptr, Changes* reported = nullptr)
    {
        // The second bus is filled in even with an empty key, but numInputs below then says 1 and
        // it is not announced. A key of two null pointers is different: it announces a two-channel
        // bus with no buffers behind it.
        vst3::AudioBusBuffers ins[2] {}, outBus {};
        ins[0].numChannels = static_cast<int32_t>(main.size());
        ins[0].channelBuffers32 = main.data();
        ins[1].numChannels = static_cast<int32_t>(key.size());
        ins[1].channelBuffers32 = key.data();
        outBus.numChannels = static_cast<int32_t>(out.size());
        outBus.channelBuffers32 = out.data();
        vst3::ProcessData d {};
        d.processMode = vst3::processRealtime;
        d.symbolicSampleSize = vst3::sample32;
        d.numSamples = frames;
        d.numInputs = key.empty() ? 1 : 2;
        d.numOutputs = 1;
        d.inputs = ins;
        d.outputs = &outBus;
        d.inputParameterChanges = reinterpret_cast<vst3::ParameterChanges*>(changes);
        d.outputParameterChanges = reinterpret_cast<vst3::ParameterChanges*>(reported);
        return p().process(processor, &d);
    }
    double get(vst3::ParamID id) const { return e().getParamNormalized(controller, id); }
    tresult set(vst3::ParamID id, double v) const { return e().setParamNormalized(controller, id, v); }
    std::string text(vst3::ParamID id, double v) const
    {
        // Zeroed first, so that a call which fails without writing gives an empty string instead
        // of stray memory.
        vst3::String128 s {};
        e().getParamStringByValue(controller, id, v, s);
        return ascii(s);
    }
    bool parse(vst3::ParamID id, const std::string& text, double& v) const
    {
        vst3::String128 s {};
        utf16(text, s);
        return e().getParamValueByString(controller, id, s, &v) == vst3::resultOk;
    }
    std::vector<uint8_t> state() const
    {
        // The result code is dropped: a plug-in that fails before writing shows up as an empty
        // vector, which no comparison with a real state will match.
        Stream s;
        c().getState(component, &s);
        return s.bytes;
    }
    std::vector<uint8_t> controllerState() const
    {
        Stream s;
        e().getState(controller, &s);
        return s.bytes;
    }
    tresult setState(const std::vector<uint8_t>& bytes, int32_t perRead = 1 << 30) const
    {
        Stream s(bytes, perRead);
        return c().setState(component, &s);
    }
};

} // namespace vst3test
