// 64-bit directory offsets on 32-bit targets too: ext4's are, and a 32-bit
// readdir answers nothing for them (under qemu-user on a 64-bit kernel).
#define _FILE_OFFSET_BITS 64

#include "Vst3Host.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "Vst3ABI.h"

namespace vst3host {

namespace {

using vst3::tresult;

bool isDirectory(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool endsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string withoutTrailingSlashes(std::string s)
{
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

std::string baseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder names of this machine's builds inside Contents/, in the order
// they are tried.
std::vector<std::string> architectureFolders()
{
#if defined(__x86_64__)
    return { "x86_64-linux" };
#elif defined(__aarch64__)
    return { "aarch64-linux" };
#elif defined(__arm__)
    return { "armv7l-linux", "armv8l-linux", "arm-linux" };
#elif defined(__i386__)
    return { "i386-linux", "i686-linux" };
#else
    return {};
#endif
}

std::vector<std::string> entries(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return names;
    while (const dirent* e = readdir(dir))
        if (e->d_name[0] != '.')
            names.push_back(e->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::string utf8(const vst3::char16* s, size_t capacity = 128)
{
    std::string out;
    for (size_t i = 0; i < capacity && s[i] != 0; ++i) {
        const unsigned c = s[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string fixedText(const char* s, size_t capacity)
{
    return std::string(s, strnlen(s, capacity));
}

// Two class ids in hexadecimal, whatever the letters' case.
bool sameHex(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i]))
            != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string hexOf(const uint8_t* bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// ---- What the host hands the plug-in --------------------------------------------

// Objects of the host that live as long as the plug-in uses them: their
// references are not counted.
tresult noQuery(void*, const uint8_t*, void** object)
{
    if (object != nullptr)
        *object = nullptr;
    return vst3::noInterface;
}
uint32_t oneReference(void*)
{
    return 1;
}

const vst3::HostApplicationTable hostApplicationTable = {
    [](void* self, const uint8_t* iid, void** object) -> tresult {
        if (object == nullptr)
            return vst3::invalidArgument;
        if (iid != nullptr
            && (vst3::sameUid(iid, vst3::iid::unknown)
                || vst3::sameUid(iid, vst3::iid::hostApplication))) {
            *object = self;
            return vst3::resultOk;
        }
        *object = nullptr;
        return vst3::noInterface;
    },
    oneReference,
    oneReference,
    [](void*, vst3::char16* name) -> tresult {
        const char* ours = "marrowlight-render";
        size_t i = 0;
        for (; ours[i] != '\0'; ++i)
            name[i] = static_cast<vst3::char16>(ours[i]);
        name[i] = 0;
        return vst3::resultOk;
    },
    [](void*, const uint8_t*, const uint8_t*, void** object) -> tresult {
        if (object != nullptr)
            *object = nullptr;
        return vst3::notImplemented;
    },
};
vst3::Object<vst3::HostApplicationTable> hostApplication = { &hostApplicationTable };

const vst3::ComponentHandlerTable componentHandlerTable = {
    [](void* self, const uint8_t* iid, void** object) -> tresult {
        if (object == nullptr)
            return vst3::invalidArgument;
        if (iid != nullptr
            && (vst3::sameUid(iid, vst3::iid::unknown)
                || vst3::sameUid(iid, vst3::iid::componentHandler))) {
            *object = self;
            return vst3::resultOk;
        }
        *object = nullptr;
        return vst3::noInterface;
    },
    oneReference,
    oneReference,
    [](void*, vst3::ParamID) -> tresult { return vst3::resultOk; },
    [](void*, vst3::ParamID, vst3::ParamValue) -> tresult { return vst3::resultOk; },
    [](void*, vst3::ParamID) -> tresult { return vst3::resultOk; },
    [](void*, int32_t) -> tresult { return vst3::resultOk; },
};
vst3::Object<vst3::ComponentHandlerTable> componentHandler = { &componentHandlerTable };

// A stream over bytes in memory.
struct MemoryStream {
    const vst3::StreamTable* table;
    std::vector<uint8_t> bytes;
    size_t position = 0;
};

MemoryStream& streamOf(void* self)
{
    return *static_cast<MemoryStream*>(self);
}

const vst3::StreamTable memoryStreamTable = {
    [](void* self, const uint8_t* iid, void** object) -> tresult {
        if (object == nullptr)
            return vst3::invalidArgument;
        if (iid != nullptr
            && (vst3::sameUid(iid, vst3::iid::unknown) || vst3::sameUid(iid, vst3::iid::stream))) {
            *object = self;
            return vst3::resultOk;
        }
        *object = nullptr;
        return vst3::noInterface;
    },
    oneReference,
    oneReference,
    [](void* self, void* buffer, int32_t size, int32_t* got) -> tresult {
        MemoryStream& s = streamOf(self);
        if (size < 0 || (buffer == nullptr && size > 0))
            return vst3::invalidArgument;
        const size_t n = std::min(static_cast<size_t>(size), s.bytes.size() - s.position);
        if (n > 0)
            std::memcpy(buffer, s.bytes.data() + s.position, n);
        s.position += n;
        if (got != nullptr)
            *got = static_cast<int32_t>(n);
        return vst3::resultOk;
    },
    [](void* self, void* buffer, int32_t size, int32_t* put) -> tresult {
        MemoryStream& s = streamOf(self);
        if (size < 0 || (buffer == nullptr && size > 0))
            return vst3::invalidArgument;
        const uint8_t* p = static_cast<const uint8_t*>(buffer);
        const size_t n = static_cast<size_t>(size);
        if (s.position + n > s.bytes.size())
            s.bytes.resize(s.position + n);
        if (n > 0)
            std::memcpy(s.bytes.data() + s.position, p, n);
        s.position += n;
        if (put != nullptr)
            *put = size;
        return vst3::resultOk;
    },
    [](void* self, int64_t position, int32_t mode, int64_t* result) -> tresult {
        MemoryStream& s = streamOf(self);
        const int64_t base = mode == vst3::seekSet
            ? 0
            : (mode == vst3::seekCur ? static_cast<int64_t>(s.position)
                                     : static_cast<int64_t>(s.bytes.size()));
        const int64_t to = base + position;
        if (mode < vst3::seekSet || mode > vst3::seekEnd || to < 0
            || to > static_cast<int64_t>(s.bytes.size()))
            return vst3::invalidArgument;
        s.position = static_cast<size_t>(to);
        if (result != nullptr)
            *result = to;
        return vst3::resultOk;
    },
    [](void* self, int64_t* position) -> tresult {
        if (position == nullptr)
            return vst3::invalidArgument;
        *position = static_cast<int64_t>(streamOf(self).position);
        return vst3::resultOk;
    },
};

// The points of one parameter in one block, kept in place: nothing is
// allocated while audio runs.
struct Queue {
    const vst3::ParamValueQueueTable* table;
    vst3::ParamID id = 0;
    int32_t count = 0;
    static constexpr int32_t capacity = 64;
    int32_t offsets[capacity] = {};
    double values[capacity] = {};
};

Queue& queueOf(void* self)
{
    return *static_cast<Queue*>(self);
}

const vst3::ParamValueQueueTable queueTable = {
    noQuery,
    oneReference,
    oneReference,
    [](void* self) -> vst3::ParamID { return queueOf(self).id; },
    [](void* self) -> int32_t { return queueOf(self).count; },
    [](void* self, int32_t index, int32_t* offset, vst3::ParamValue* value) -> tresult {
        Queue& q = queueOf(self);
        if (index < 0 || index >= q.count || offset == nullptr || value == nullptr)
            return vst3::invalidArgument;
        *offset = q.offsets[index];
        *value = q.values[index];
        return vst3::resultOk;
    },
    [](void* self, int32_t offset, vst3::ParamValue value, int32_t* index) -> tresult {
        Queue& q = queueOf(self);
        // A point at the frame of the last one replaces it; points come in frame order.
        int32_t at = q.count;
        while (at > 0 && q.offsets[at - 1] >= offset)
            --at;
        if (at < q.count && q.offsets[at] == offset) {
            q.values[at] = value;
        } else {
            if (q.count == Queue::capacity)
                return vst3::resultFalse;
            for (int32_t i = q.count; i > at; --i) {
                q.offsets[i] = q.offsets[i - 1];
                q.values[i] = q.values[i - 1];
            }
            q.offsets[at] = offset;
            q.values[at] = value;
            ++q.count;
        }
        if (index != nullptr)
            *index = at;
        return vst3::resultOk;
    },
};

// One block's changes: a queue for each parameter that has any.
struct Changes {
    const vst3::ParameterChangesTable* table;
    std::vector<Queue> queues; // sized once, for every parameter
    int32_t used = 0;

    Queue* find(vst3::ParamID id, bool add, int32_t* index)
    {
        for (int32_t i = 0; i < used; ++i)
            if (queues[static_cast<size_t>(i)].id == id) {
                if (index != nullptr)
                    *index = i;
                return &queues[static_cast<size_t>(i)];
            }
        if (!add || used == static_cast<int32_t>(queues.size()))
            return nullptr;
        Queue& q = queues[static_cast<size_t>(used)];
        q.id = id;
        q.count = 0;
        if (index != nullptr)
            *index = used;
        ++used;
        return &q;
    }
    void clear() { used = 0; }
};

Changes& changesOf(void* self)
{
    return *static_cast<Changes*>(self);
}

const vst3::ParameterChangesTable changesTable = {
    noQuery,
    oneReference,
    oneReference,
    [](void* self) -> int32_t { return changesOf(self).used; },
    [](void* self, int32_t index) -> vst3::ParamValueQueue* {
        Changes& c = changesOf(self);
        if (index < 0 || index >= c.used)
            return nullptr;
        return reinterpret_cast<vst3::ParamValueQueue*>(&c.queues[static_cast<size_t>(index)]);
    },
    [](void* self, const vst3::ParamID* id, int32_t* index) -> vst3::ParamValueQueue* {
        if (id == nullptr)
            return nullptr;
        return reinterpret_cast<vst3::ParamValueQueue*>(changesOf(self).find(*id, true, index));
    },
};

void makeChanges(Changes& c, size_t parameters)
{
    c.table = &changesTable;
    c.queues.assign(parameters + 1, Queue {});
    for (Queue& q : c.queues)
        q.table = &queueTable;
    c.used = 0;
}

// ---- The module ----------------------------------------------------------------

template <typename Table> const Table& t(void* object)
{
    return vst3::tableOf<Table>(object);
}

void* query(void* object, const vst3::Uid& iid)
{
    void* out = nullptr;
    if (object == nullptr
        || t<vst3::UnknownTable>(object).queryInterface(object, iid.bytes, &out) != vst3::resultOk)
        return nullptr;
    return out;
}

void release(void*& object)
{
    if (object != nullptr)
        t<vst3::UnknownTable>(object).release(object);
    object = nullptr;
}

struct Module {
    void* handle = nullptr;
    void* factory = nullptr;
    void* factory2 = nullptr;
    vst3::ModuleExitProc exit = nullptr;
    std::string bundle;
    std::string object;

    ~Module()
    {
        release(factory2);
        release(factory);
        if (exit != nullptr)
            exit();
        if (handle != nullptr)
            dlclose(handle);
    }
};

bool openModule(Module& m, const std::string& bundle, std::string& error)
{
    m.bundle = bundle;
    m.object = objectIn(bundle, error);
    if (m.object.empty())
        return false;
    m.handle = dlopen(m.object.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m.handle == nullptr) {
        const char* why = dlerror();
        error = m.object + ": cannot be loaded (" + (why != nullptr ? why : "unknown reason") + ")";
        return false;
    }
    auto entry = reinterpret_cast<vst3::ModuleEntryProc>(dlsym(m.handle, "ModuleEntry"));
    auto getFactory = reinterpret_cast<vst3::GetFactoryProc>(dlsym(m.handle, "GetPluginFactory"));
    if (getFactory == nullptr) {
        error = m.object + ": no GetPluginFactory entry point; not a VST 3 module";
        return false;
    }
    if (entry != nullptr && !entry(m.handle)) {
        error = m.object + ": its ModuleEntry refused to start the module";
        return false;
    }
    m.exit = reinterpret_cast<vst3::ModuleExitProc>(dlsym(m.handle, "ModuleExit"));
    m.factory = getFactory();
    if (m.factory == nullptr) {
        error = m.object + ": GetPluginFactory answered no factory";
        return false;
    }
    m.factory2 = query(m.factory, vst3::iid::pluginFactory2);
    return true;
}

// ---- An instance -----------------------------------------------------------------

class Effect final : public host::Plugin {
public:
    // The class wanted: a class name or id (hexOf), or empty for the first audio effect.
    Effect(std::shared_ptr<Module> module, std::string wanted)
        : module_(std::move(module))
        , wanted_(std::move(wanted))
    {
    }
    ~Effect() override;

    bool create(std::string& error);

    host::Format format() const override { return host::Format::vst3; }
    std::string name() const override { return name_; }
    std::string vendor() const override { return vendor_; }
    std::string id() const override { return id_; }
    int32_t numericId() const override { return 0; }
    int32_t version() const override { return 0; }
    std::string path() const override { return module_->bundle; }
    std::string entryPoint() const override { return "GetPluginFactory"; }

    int inputCount() const override { return inputs_ + keyInputs_; }
    int keyInputCount() const override { return keyInputs_; }
    int outputCount() const override { return outputs_; }

    int parameterCount() const override { return static_cast<int>(parameters_.size()); }
    host::ParameterInfo parameterInfo(int index) const override;
    std::string parameterName(int index) const override;
    std::string parameterUnit(int index) const override;
    std::string parameterText(int index) const override;
    bool parameterSettable(int index) const override;

    bool hasNormalisedValues() const override { return true; }
    float normalised(int index) const override;
    bool setNormalised(int index, float value) override;
    bool hasPhysicalValues() const override { return false; }
    float physical(int) const override { return 0.0f; }
    bool setPhysical(int, float) override { return false; }

    int programCount() const override { return static_cast<int>(programs_.size()); }
    std::string programName(int index) const override;
    int currentProgram() const override;
    std::string currentProgramName() const override { return programName(currentProgram()); }
    bool selectProgram(int index) override;

    bool hasState() const override { return true; }
    bool saveState(std::vector<uint8_t>& bytes) const override;
    bool loadState(const std::vector<uint8_t>& bytes) override;

    int latencyFrames() const override
    {
        return static_cast<int>(t<vst3::ProcessorTable>(processor_).getLatencySamples(processor_));
    }

    bool activate(double sampleRateHz, int32_t maxBlockFrames) override;
    void deactivate() override;
    bool processesInPlace() const override { return false; }
    void process(float** inputs, float** outputs, int32_t frames) override;

    std::unique_ptr<host::Plugin> another(std::string& error) const override;

private:
    bool valid(int index) const { return index >= 0 && index < parameterCount(); }
    vst3::ParamID idOf(int index) const { return parameters_[static_cast<size_t>(index)].id; }
    const vst3::ControllerTable& controller() const { return t<vst3::ControllerTable>(controller_); }

    std::shared_ptr<Module> module_;
    std::string wanted_;
    void* component_ = nullptr;
    void* processor_ = nullptr;
    void* controller_ = nullptr;
    bool separateController_ = false;
    void* componentConnection_ = nullptr;
    void* controllerConnection_ = nullptr;
    bool initialised_ = false;
    bool active_ = false;
    std::string name_, vendor_, id_;
    int inputs_ = 0, outputs_ = 0; // of the main buses
    // The side-chain input: the first aux input bus, fed from the inputs after the main ones.
    int keyBus_ = -1, keyInputs_ = 0;
    int inputBuses_ = 0, outputBuses_ = 0;
    std::vector<vst3::ParameterInfo> parameters_;
    std::vector<std::string> programs_;
    int programParameter_ = -1;
    Changes in_ {}, out_ {};
    // The buses other than the main ones get silent channels of their own.
    std::vector<std::vector<float>> spare_;
    std::vector<float*> spareIn_, spareOut_;
    std::vector<vst3::AudioBusBuffers> inBuses_, outBuses_;
    std::vector<std::vector<float*>> busChannelsIn_, busChannelsOut_;
    int32_t maxBlock_ = 0;
};

bool Effect::create(std::string& error)
{
    Module& m = *module_;
    const vst3::FactoryTable& factory = t<vst3::FactoryTable>(m.factory);
    vst3::PFactoryInfo factoryInfo {};
    factory.getFactoryInfo(m.factory, &factoryInfo);
    vendor_ = fixedText(factoryInfo.vendor, sizeof factoryInfo.vendor);
    const int32_t classes = factory.countClasses(m.factory);
    int32_t found = -1;
    vst3::PClassInfo info {};
    std::string offered;
    for (int32_t i = 0; i < classes && found < 0; ++i) {
        if (factory.getClassInfo(m.factory, i, &info) != vst3::resultOk
            || fixedText(info.category, sizeof info.category) != vst3::audioEffectCategory)
            continue;
        const std::string name = fixedText(info.name, sizeof info.name), id = hexOf(info.cid);
        if (wanted_.empty() || wanted_ == name || sameHex(wanted_, id))
            found = i;
        offered += (offered.empty() ? "" : ", ") + name + " (class " + id + ")";
    }
    if (found < 0 && offered.empty()) {
        error = m.bundle + ": its factory offers no audio effect (no class of category \""
            + vst3::audioEffectCategory + "\")";
        return false;
    }
    if (found < 0) {
        error = m.bundle + ": no audio effect named or of class \"" + wanted_
            + "\" in it; it offers " + offered
            + " (give one after the bundle: BUNDLE.vst3#NAME or #CLASS)";
        return false;
    }
    name_ = fixedText(info.name, sizeof info.name);
    id_ = hexOf(info.cid);
    if (m.factory2 != nullptr) {
        vst3::PClassInfo2 info2 {};
        if (t<vst3::FactoryTable>(m.factory2).getClassInfo2(m.factory2, found, &info2)
                == vst3::resultOk
            && info2.vendor[0] != '\0')
            vendor_ = fixedText(info2.vendor, sizeof info2.vendor);
    }
    if (factory.createInstance(m.factory, reinterpret_cast<const char*>(info.cid),
            reinterpret_cast<const char*>(vst3::iid::component.bytes), &component_)
            != vst3::resultOk
        || component_ == nullptr) {
        component_ = nullptr;
        error = m.bundle + ": its factory made no instance of " + name_;
        return false;
    }
    const vst3::ComponentTable& component = t<vst3::ComponentTable>(component_);
    if (component.initialize(component_, &hostApplication) != vst3::resultOk) {
        error = m.bundle + ": " + name_ + " refused to initialise";
        return false;
    }
    initialised_ = true;
    processor_ = query(component_, vst3::iid::audioProcessor);
    if (processor_ == nullptr) {
        error = m.bundle + ": " + name_ + " is no audio processor";
        return false;
    }
    controller_ = query(component_, vst3::iid::editController);
    if (controller_ == nullptr) {
        uint8_t cid[16] = {};
        if (component.getControllerClassId(component_, cid) == vst3::resultOk
            && factory.createInstance(m.factory, reinterpret_cast<const char*>(cid),
                   reinterpret_cast<const char*>(vst3::iid::editController.bytes), &controller_)
                == vst3::resultOk
            && controller_ != nullptr) {
            separateController_ = true;
            if (controller().initialize(controller_, &hostApplication) != vst3::resultOk) {
                error = m.bundle + ": the edit controller of " + name_ + " refused to initialise";
                release(controller_);
                return false;
            }
            componentConnection_ = query(component_, vst3::iid::connectionPoint);
            controllerConnection_ = query(controller_, vst3::iid::connectionPoint);
            if (componentConnection_ != nullptr && controllerConnection_ != nullptr) {
                t<vst3::ConnectionPointTable>(componentConnection_)
                    .connect(componentConnection_, controllerConnection_);
                t<vst3::ConnectionPointTable>(controllerConnection_)
                    .connect(controllerConnection_, componentConnection_);
            }
        } else {
            controller_ = nullptr;
            error = m.bundle + ": " + name_ + " has no edit controller";
            return false;
        }
    }
    controller().setComponentHandler(controller_, &componentHandler);
    // The controller starts from the component's state, as hosts do.
    if (separateController_) {
        MemoryStream state { &memoryStreamTable, {}, 0 };
        if (component.getState(component_, &state) == vst3::resultOk) {
            state.position = 0;
            controller().setComponentState(controller_, &state);
        }
    }

    // The main audio buses: what inputCount() and outputCount() count.
    inputBuses_ = component.getBusCount(component_, vst3::mediaAudio, vst3::busInput);
    outputBuses_ = component.getBusCount(component_, vst3::mediaAudio, vst3::busOutput);
    inputBuses_ = std::max(inputBuses_, 0);
    outputBuses_ = std::max(outputBuses_, 0);
    auto channelsOf = [&](int32_t direction, int32_t bus) {
        vst3::BusInfo b {};
        if (component.getBusInfo(component_, vst3::mediaAudio, direction, bus, &b) != vst3::resultOk)
            return 0;
        return std::max(b.channelCount, 0);
    };
    inputs_ = inputBuses_ > 0 ? channelsOf(vst3::busInput, 0) : 0;
    outputs_ = outputBuses_ > 0 ? channelsOf(vst3::busOutput, 0) : 0;
    // VST 3 marks a side-chain input as an aux input bus.
    for (int32_t bus = 1; bus < inputBuses_ && keyBus_ < 0; ++bus) {
        vst3::BusInfo b {};
        if (component.getBusInfo(component_, vst3::mediaAudio, vst3::busInput, bus, &b)
                == vst3::resultOk
            && b.busType == vst3::busAux && b.channelCount > 0) {
            keyBus_ = bus;
            keyInputs_ = b.channelCount;
        }
    }

    const int32_t count = controller().getParameterCount(controller_);
    for (int32_t i = 0; i < count; ++i) {
        vst3::ParameterInfo p {};
        if (controller().getParameterInfo(controller_, i, &p) != vst3::resultOk)
            continue;
        if ((p.flags & vst3::paramIsProgramChange) != 0 && programParameter_ < 0)
            programParameter_ = static_cast<int>(parameters_.size());
        parameters_.push_back(p);
    }
    if (void* units = query(component_, vst3::iid::unitInfo)) {
        const vst3::UnitInfoTable& u = t<vst3::UnitInfoTable>(units);
        vst3::ProgramListInfo list {};
        if (u.getProgramListCount(units) > 0 && u.getProgramListInfo(units, 0, &list) == vst3::resultOk)
            for (int32_t i = 0; i < list.programCount; ++i) {
                vst3::String128 text {};
                u.getProgramName(units, list.id, i, text);
                programs_.push_back(utf8(text));
            }
        release(units);
    }
    if (programParameter_ < 0)
        programs_.clear();
    makeChanges(in_, parameters_.size());
    makeChanges(out_, parameters_.size());
    return true;
}

Effect::~Effect()
{
    deactivate();
    if (controller_ != nullptr)
        controller().setComponentHandler(controller_, nullptr);
    if (componentConnection_ != nullptr && controllerConnection_ != nullptr) {
        t<vst3::ConnectionPointTable>(componentConnection_)
            .disconnect(componentConnection_, controllerConnection_);
        t<vst3::ConnectionPointTable>(controllerConnection_)
            .disconnect(controllerConnection_, componentConnection_);
    }
    release(componentConnection_);
    release(controllerConnection_);
    if (separateController_ && controller_ != nullptr)
        controller().terminate(controller_);
    release(controller_);
    release(processor_);
    if (initialised_)
        t<vst3::ComponentTable>(component_).terminate(component_);
    release(component_);
}

host::ParameterInfo Effect::parameterInfo(int index) const
{
    host::ParameterInfo info;
    if (!valid(index))
        return info;
    const vst3::ParameterInfo& p = parameters_[static_cast<size_t>(index)];
    info.id = static_cast<int32_t>(p.id);
    info.reading = (p.flags & vst3::paramIsReadOnly) != 0;
    info.integer = p.stepCount > 0;
    return info;
}

std::string Effect::parameterName(int index) const
{
    return valid(index) ? utf8(parameters_[static_cast<size_t>(index)].title) : "";
}

std::string Effect::parameterUnit(int index) const
{
    return valid(index) ? utf8(parameters_[static_cast<size_t>(index)].units) : "";
}

std::string Effect::parameterText(int index) const
{
    if (!valid(index))
        return "";
    vst3::String128 text {};
    const vst3::ParamID id = idOf(index);
    if (controller().getParamStringByValue(
            controller_, id, controller().getParamNormalized(controller_, id), text)
        != vst3::resultOk)
        return "";
    return utf8(text);
}

bool Effect::parameterSettable(int index) const
{
    return valid(index) && (parameters_[static_cast<size_t>(index)].flags & vst3::paramIsReadOnly) == 0;
}

float Effect::normalised(int index) const
{
    if (!valid(index))
        return 0.0f;
    return static_cast<float>(controller().getParamNormalized(controller_, idOf(index)));
}

// The controller takes the value now, the processor with the next block.
bool Effect::setNormalised(int index, float value)
{
    if (!parameterSettable(index) || !std::isfinite(value))
        return false;
    const double n = std::min(1.0, std::max(0.0, static_cast<double>(value)));
    const vst3::ParamID id = idOf(index);
    controller().setParamNormalized(controller_, id, n);
    const double taken = controller().getParamNormalized(controller_, id);
    // A program supersedes the edits still on their way to the processor.
    if (index == programParameter_)
        in_.clear();
    int32_t at = 0;
    if (Queue* q = in_.find(id, true, &at))
        queueTable.addPoint(q, 0, taken, &at);
    return true;
}

std::string Effect::programName(int index) const
{
    return index >= 0 && index < programCount() ? programs_[static_cast<size_t>(index)] : "";
}

int Effect::currentProgram() const
{
    if (programCount() == 0)
        return 0;
    const double n = controller().getParamNormalized(controller_, idOf(programParameter_));
    const int step = parameters_[static_cast<size_t>(programParameter_)].stepCount;
    return static_cast<int>(std::lround(n * (step > 0 ? step : programCount() - 1)));
}

bool Effect::selectProgram(int index)
{
    if (index < 0 || index >= programCount())
        return false;
    const int step = parameters_[static_cast<size_t>(programParameter_)].stepCount;
    const int last = step > 0 ? step : programCount() - 1;
    setNormalised(programParameter_, last > 0 ? static_cast<float>(index) / static_cast<float>(last) : 0.0f);
    return currentProgram() == index;
}

bool Effect::saveState(std::vector<uint8_t>& bytes) const
{
    MemoryStream state { &memoryStreamTable, {}, 0 };
    if (t<vst3::ComponentTable>(component_).getState(component_, &state) != vst3::resultOk)
        return false;
    bytes = state.bytes;
    return true;
}

bool Effect::loadState(const std::vector<uint8_t>& bytes)
{
    MemoryStream state { &memoryStreamTable, bytes, 0 };
    if (t<vst3::ComponentTable>(component_).setState(component_, &state) != vst3::resultOk)
        return false;
    state.position = 0;
    controller().setComponentState(controller_, &state);
    // The state supersedes the edits still on their way to the processor.
    in_.clear();
    return true;
}

bool Effect::activate(double sampleRateHz, int32_t maxBlockFrames)
{
    deactivate();
    maxBlock_ = std::max<int32_t>(maxBlockFrames, 1);
    const vst3::ComponentTable& component = t<vst3::ComponentTable>(component_);
    const vst3::ProcessorTable& processor = t<vst3::ProcessorTable>(processor_);
    for (int32_t bus = 0; bus < inputBuses_; ++bus)
        component.activateBus(
            component_, vst3::mediaAudio, vst3::busInput, bus, bus == 0 || bus == keyBus_ ? 1 : 0);
    for (int32_t bus = 0; bus < outputBuses_; ++bus)
        component.activateBus(component_, vst3::mediaAudio, vst3::busOutput, bus, bus == 0 ? 1 : 0);
    vst3::ProcessSetup setup { vst3::processRealtime, vst3::sample32, maxBlock_, sampleRateHz };
    if (processor.setupProcessing(processor_, &setup) != vst3::resultOk)
        return false;
    if (component.setActive(component_, 1) != vst3::resultOk)
        return false;
    processor.setProcessing(processor_, 1);
    active_ = true;

    // Buffers for every bus, the main ones and the key pointed at the
    // caller's channels in process(), the others at silent ones of their own.
    auto channelsOf = [&](int32_t direction, int32_t bus) {
        vst3::BusInfo b {};
        if (component.getBusInfo(component_, vst3::mediaAudio, direction, bus, &b) != vst3::resultOk)
            return 0;
        return std::max(b.channelCount, 0);
    };
    inBuses_.assign(static_cast<size_t>(inputBuses_), vst3::AudioBusBuffers {});
    outBuses_.assign(static_cast<size_t>(outputBuses_), vst3::AudioBusBuffers {});
    busChannelsIn_.assign(static_cast<size_t>(inputBuses_), {});
    busChannelsOut_.assign(static_cast<size_t>(outputBuses_), {});
    spare_.clear();
    for (int pass = 0; pass < 2; ++pass) {
        const bool input = pass == 0;
        const int buses = input ? inputBuses_ : outputBuses_;
        for (int bus = 1; bus < buses; ++bus) {
            if (input && bus == keyBus_)
                continue;
            const int channels = channelsOf(input ? vst3::busInput : vst3::busOutput, bus);
            auto& list = (input ? busChannelsIn_ : busChannelsOut_)[static_cast<size_t>(bus)];
            for (int c = 0; c < channels; ++c) {
                spare_.emplace_back(static_cast<size_t>(maxBlock_), 0.0f);
                list.push_back(spare_.back().data());
            }
            vst3::AudioBusBuffers& b = (input ? inBuses_ : outBuses_)[static_cast<size_t>(bus)];
            b.numChannels = channels;
            b.channelBuffers32 = list.empty() ? nullptr : list.data();
        }
    }
    return true;
}

void Effect::deactivate()
{
    if (!active_)
        return;
    t<vst3::ProcessorTable>(processor_).setProcessing(processor_, 0);
    t<vst3::ComponentTable>(component_).setActive(component_, 0);
    active_ = false;
}

void Effect::process(float** inputs, float** outputs, int32_t frames)
{
    if (!inBuses_.empty()) {
        inBuses_[0].numChannels = inputs_;
        inBuses_[0].silenceFlags = 0;
        inBuses_[0].channelBuffers32 = inputs;
    }
    if (!outBuses_.empty()) {
        outBuses_[0].numChannels = outputs_;
        outBuses_[0].silenceFlags = 0;
        outBuses_[0].channelBuffers32 = outputs;
    }
    if (keyBus_ > 0 && static_cast<size_t>(keyBus_) < inBuses_.size()) {
        inBuses_[static_cast<size_t>(keyBus_)].numChannels = keyInputs_;
        inBuses_[static_cast<size_t>(keyBus_)].silenceFlags = 0;
        inBuses_[static_cast<size_t>(keyBus_)].channelBuffers32 = inputs + inputs_;
    }
    for (size_t bus = 1; bus < inBuses_.size(); ++bus)
        for (int c = 0; c < static_cast<int>(busChannelsIn_[bus].size()); ++c)
            std::fill(busChannelsIn_[bus][static_cast<size_t>(c)],
                busChannelsIn_[bus][static_cast<size_t>(c)] + frames, 0.0f);
    vst3::ProcessData data {};
    data.processMode = vst3::processRealtime;
    data.symbolicSampleSize = vst3::sample32;
    data.numSamples = frames;
    data.numInputs = static_cast<int32_t>(inBuses_.size());
    data.numOutputs = static_cast<int32_t>(outBuses_.size());
    data.inputs = inBuses_.empty() ? nullptr : inBuses_.data();
    data.outputs = outBuses_.empty() ? nullptr : outBuses_.data();
    data.inputParameterChanges = reinterpret_cast<vst3::ParameterChanges*>(&in_);
    data.outputParameterChanges = reinterpret_cast<vst3::ParameterChanges*>(&out_);
    t<vst3::ProcessorTable>(processor_).process(processor_, &data);
    in_.clear();
    // What the processor reports goes to a separate controller, as hosts pass it on.
    if (separateController_)
        for (int32_t i = 0; i < out_.used; ++i) {
            const Queue& q = out_.queues[static_cast<size_t>(i)];
            if (q.count > 0)
                controller().setParamNormalized(controller_, q.id, q.values[q.count - 1]);
        }
    out_.clear();
}

std::unique_ptr<host::Plugin> Effect::another(std::string& error) const
{
    auto effect = std::make_unique<Effect>(module_, id_);
    if (!effect->create(error))
        return nullptr;
    return effect;
}

} // namespace

// A bundle and the class after it: "X.vst3#Marrowlight Mono".
void splitClass(const std::string& where, std::string& bundle, std::string& wanted)
{
    const size_t hash = where.rfind('#');
    bundle = where;
    wanted.clear();
    if (hash != std::string::npos
        && endsWith(withoutTrailingSlashes(where.substr(0, hash)), ".vst3")) {
        bundle = where.substr(0, hash);
        wanted = where.substr(hash + 1);
    }
}

bool namesVst3(const std::string& where)
{
    std::string bundle, wanted;
    splitClass(where, bundle, wanted);
    return endsWith(withoutTrailingSlashes(bundle), ".vst3");
}

std::vector<std::string> searchFolders()
{
    std::vector<std::string> folders;
    if (const char* home = std::getenv("HOME"))
        if (home[0] != '\0')
            folders.push_back(std::string(home) + "/.vst3");
    folders.push_back("/usr/lib/vst3");
    folders.push_back("/usr/local/lib/vst3");
    return folders;
}

std::string findBundle(const std::string& where, std::string& error)
{
    const std::string given = withoutTrailingSlashes(where);
    if (given.find('/') != std::string::npos || isDirectory(given)) {
        if (!isDirectory(given)) {
            error = given + ": no such VST 3 bundle (a folder ending in .vst3)";
            return "";
        }
        return given;
    }
    const std::string name = namesVst3(given) ? given : given + ".vst3";
    std::string looked;
    for (const std::string& folder : searchFolders()) {
        if (isDirectory(folder + "/" + name))
            return folder + "/" + name;
        looked += (looked.empty() ? "" : ", ") + folder;
    }
    error = name + ": no such VST 3 bundle in " + looked + "; give the bundle's path";
    return "";
}

std::string objectIn(const std::string& bundle, std::string& error)
{
    std::string stem = baseName(withoutTrailingSlashes(bundle));
    if (endsWith(stem, ".vst3"))
        stem.resize(stem.size() - 5);
    const std::string contents = withoutTrailingSlashes(bundle) + "/Contents";
    for (const std::string& arch : architectureFolders()) {
        const std::string folder = contents + "/" + arch;
        if (isFile(folder + "/" + stem + ".so"))
            return folder + "/" + stem + ".so";
        for (const std::string& entry : entries(folder))
            if (endsWith(entry, ".so") && isFile(folder + "/" + entry))
                return folder + "/" + entry;
    }
    std::string held;
    for (const std::string& entry : entries(contents))
        if (endsWith(entry, "-linux"))
            held += (held.empty() ? "" : ", ") + entry;
    std::string wanted;
    for (const std::string& arch : architectureFolders())
        wanted += (wanted.empty() ? "" : " or ") + arch;
    error = bundle + ": no object for this machine (Contents/" + wanted + ")"
        + (held.empty() ? "; it holds no Linux build" : "; it holds builds for " + held);
    return "";
}

std::unique_ptr<host::Plugin> openPlugin(const std::string& where, std::string& error)
{
    std::string named, wanted;
    splitClass(where, named, wanted);
    if (named != where && wanted.empty()) {
        error = where + ": no class after the '#'; give a class name or id (" + named
            + "#NAME), or the bundle alone for its first";
        return nullptr;
    }
    const std::string bundle = findBundle(named, error);
    if (bundle.empty())
        return nullptr;
    auto module = std::make_shared<Module>();
    if (!openModule(*module, bundle, error))
        return nullptr;
    auto effect = std::make_unique<Effect>(module, wanted);
    if (!effect->create(error))
        return nullptr;
    return effect;
}

} // namespace vst3host
