#include "VstHost.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "EngineQuery.h"

namespace vsthost {

namespace {

const char* machineName(unsigned machine)
{
    switch (machine) {
    case 3:
        return "x86 (32-bit)";
    case 40:
        return "32-bit ARM (armhf)";
    case 62:
        return "x86-64";
    case 183:
        return "64-bit ARM (arm64)";
    default:
        return nullptr;
    }
}

// The machine this host process runs on, as an ELF e_machine number.
constexpr unsigned hostMachine()
{
#if defined(__x86_64__)
    return 62;
#elif defined(__aarch64__)
    return 183;
#elif defined(__arm__)
    return 40;
#elif defined(__i386__)
    return 3;
#else
    return 0;
#endif
}

// When an object does not load, the commonest reason is a build for another
// architecture (an armhf plug-in offered to an x86-64 host, say); the loader's
// own words for it are cryptic. Answers that case in plain words, or "".
std::string architectureMismatch(const std::string& path)
{
    unsigned char header[20] = {};
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return "";
    size_t got = std::fread(header, 1, sizeof header, file);
    std::fclose(file);
    if (got < sizeof header
        || std::memcmp(header,
               "\x7f"
               "ELF",
               4)
            != 0)
        return "";
    // e_machine follows the object's own byte order (EI_DATA: 1 little, 2 big).
    unsigned machine = header[5] == 2 ? (unsigned { header[18] } << 8) | header[19]
                                      : (unsigned { header[19] } << 8) | header[18];
    const char* theirs = machineName(machine);
    const char* ours = machineName(hostMachine());
    if (machine == hostMachine() || theirs == nullptr || ours == nullptr)
        return "";
    return path + ": built for " + theirs + ", but this host runs on " + ours
        + "; a plug-in loads only into a host of its own architecture, so use the build for "
        + ours;
}

} // namespace

Module::~Module()
{
    if (handle_ != nullptr)
        dlclose(handle_);
}

Module::Module(Module&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr))
    , entry_(std::exchange(other.entry_, nullptr))
    , entryName_(std::exchange(other.entryName_, ""))
    , path_(std::move(other.path_))
{
}

Module& Module::operator=(Module&& other) noexcept
{
    if (this != &other) {
        if (handle_ != nullptr)
            dlclose(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
        entry_ = std::exchange(other.entry_, nullptr);
        entryName_ = std::exchange(other.entryName_, "");
        path_ = std::move(other.path_);
    }
    return *this;
}

bool Module::open(const std::string& path, std::string& error)
{
    struct stat info { };
    if (stat(path.c_str(), &info) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = path + ": not a regular file";
        return false;
    }
    // dlopen searches the library path for names without a slash; a plug-in
    // path given relative to the working directory must not be looked up.
    std::string where = path.find('/') == std::string::npos ? "./" + path : path;
    void* handle = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        error = architectureMismatch(path);
        if (error.empty())
            error
                = path + ": not a loadable shared object (" + (why ? why : "unknown reason") + ")";
        return false;
    }
    // Older plug-ins export their entry point as "main" only, and hosts
    // still call it there. The handle's search covers this object and its
    // dependencies, never the host's own main.
    const char* name = nullptr;
    void* symbol = nullptr;
    for (const char* candidate : { "VSTPluginMain", "main" }) {
        symbol = dlsym(handle, candidate);
        if (symbol != nullptr) {
            name = candidate;
            break;
        }
    }
    if (symbol == nullptr) {
        dlclose(handle);
        error = path + ": no VSTPluginMain or main entry point; not a VST 2 plug-in";
        return false;
    }
    if (handle_ != nullptr)
        dlclose(handle_);
    handle_ = handle;
    entry_ = reinterpret_cast<EntryPoint>(symbol);
    entryName_ = name;
    path_ = path;
    return true;
}

AEffect* Module::instantiate(AudioMaster master, std::string& error) const
{
    if (entry_ == nullptr) {
        error = "no plug-in loaded";
        return nullptr;
    }
    AEffect* fx = entry_(master);
    if (fx == nullptr) {
        error = path_ + ": the plug-in returned no instance";
        return nullptr;
    }
    if (fx->magic != effectMagic) {
        error = path_ + ": the plug-in's effect record has the wrong magic; not a VST 2 plug-in";
        return nullptr;
    }
    return fx;
}

std::string text(AEffect* fx, int32_t opcode, int32_t index, size_t capacity)
{
    // Some plug-ins write more than the documented capacity; leave room.
    std::vector<char> buffer(capacity + 256, '\0');
    dispatch(fx, opcode, index, 0, buffer.data());
    buffer[capacity - 1] = '\0';
    return std::string(buffer.data());
}

std::string textAsWritten(AEffect* fx, int32_t opcode, int32_t index)
{
    // Larger than any capacity a plug-in has been seen to fill; the last
    // byte stays zero whatever it writes below it.
    std::vector<char> buffer(1024, '\0');
    dispatch(fx, opcode, index, 0, buffer.data());
    buffer[255] = '\0';
    return std::string(buffer.data());
}

namespace {

// One instance of a VST 2 plug-in behind the plug-in interface. The module
// it came from stays loaded while any of its instances lives.
class Effect final : public host::Plugin {
public:
    Effect(std::shared_ptr<const Module> module, AEffect* fx);
    ~Effect() override;
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;

    double sampleRateHz() const { return sampleRateHz_; }
    int32_t maxBlockFrames() const { return maxBlockFrames_; }

    host::Format format() const override { return host::Format::vst2; }
    std::string name() const override { return textAsWritten(fx_, effGetEffectName, 0); }
    std::string vendor() const override { return textAsWritten(fx_, effGetVendorString, 0); }
    std::string id() const override { return host::fourCharacterCode(fx_->uniqueID); }
    int32_t numericId() const override { return fx_->uniqueID; }
    int32_t version() const override { return fx_->version; }
    std::string path() const override { return module_->path(); }
    std::string entryPoint() const override { return module_->entryName(); }

    int inputCount() const override { return std::max(fx_->numInputs, 0); }
    int outputCount() const override { return std::max(fx_->numOutputs, 0); }
    // VST 2 has no word for a side chain: inputs beyond the outputs are one.
    int keyInputCount() const override
    {
        return outputCount() > 0 ? std::max(inputCount() - outputCount(), 0) : 0;
    }

    int parameterCount() const override { return std::max(fx_->numParams, 0); }
    host::ParameterInfo parameterInfo(int index) const override;
    std::string parameterName(int index) const override
    {
        return textAsWritten(fx_, effGetParamName, index);
    }
    std::string parameterUnit(int index) const override
    {
        return textAsWritten(fx_, effGetParamLabel, index);
    }
    std::string parameterText(int index) const override
    {
        return textAsWritten(fx_, effGetParamDisplay, index);
    }
    bool parameterSettable(int index) const override;

    bool hasNormalisedValues() const override { return true; }
    float normalised(int index) const override;
    bool setNormalised(int index, float value) override;
    bool hasPhysicalValues() const override { return false; }
    float physical(int) const override { return 0.0f; }
    bool setPhysical(int, float) override { return false; }

    int programCount() const override { return std::max(fx_->numPrograms, 0); }
    std::string programName(int index) const override
    {
        return textAsWritten(fx_, effGetProgramNameIndexed, index);
    }
    int currentProgram() const override { return static_cast<int>(call(effGetProgram)); }
    std::string currentProgramName() const override
    {
        return textAsWritten(fx_, effGetProgramName, 0);
    }
    bool selectProgram(int index) override;

    bool hasState() const override { return (fx_->flags & effFlagsProgramChunks) != 0; }
    bool saveState(std::vector<uint8_t>& bytes) const override;
    bool loadState(const std::vector<uint8_t>& bytes) override;

    int latencyFrames() const override { return fx_->initialDelay; }
    std::string processorTarget() const override;

    bool activate(double sampleRateHz, int32_t maxBlockFrames) override;
    void deactivate() override;
    // Hosts commonly hand a VST 2 plug-in one set of buffers for both, and
    // plug-ins are written to expect it.
    bool processesInPlace() const override { return true; }
    void process(float** inputs, float** outputs, int32_t frames) override;

    std::unique_ptr<host::Plugin> another(std::string& error) const override;

private:
    intptr_t call(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
        float opt = 0.0f) const
    {
        return fx_->dispatcher(fx_, opcode, index, value, ptr, opt);
    }

    std::shared_ptr<const Module> module_;
    AEffect* fx_;
    bool running_ = false;
    double sampleRateHz_ = 44100.0;
    int32_t maxBlockFrames_ = 512;
    // Whether the plug-in answers effCanBeAutomated for any parameter; asked
    // the first time it matters.
    mutable int answersAutomatable_ = -1;
};

// The host callback finds the instance a request belongs to in this table
// rather than through AEffect.user: a plug-in may call back from inside
// VSTPluginMain, before the host has set anything in its record. Only the
// one thread that drives the instances touches it.
constexpr size_t maxLiveInstances = 64;
struct LiveInstance {
    const AEffect* effect;
    const Effect* instance;
};
LiveInstance liveInstances[maxLiveInstances];

const Effect* findInstance(const AEffect* effect)
{
    if (effect == nullptr)
        return nullptr;
    for (const LiveInstance& live : liveInstances)
        if (live.effect == effect)
            return live.instance;
    return nullptr;
}

void registerInstance(const AEffect* effect, const Effect* instance)
{
    for (LiveInstance& live : liveInstances)
        if (live.effect == nullptr || live.effect == effect) {
            live = LiveInstance { effect, instance };
            return;
        }
}

void unregisterInstance(const AEffect* effect)
{
    for (LiveInstance& live : liveInstances)
        if (live.effect == effect)
            live = LiveInstance { nullptr, nullptr };
}

void copyText(void* ptr, const char* s, size_t capacity)
{
    if (ptr == nullptr)
        return;
    char* out = static_cast<char*>(ptr);
    std::memset(out, 0, capacity);
    std::strncpy(out, s, capacity - 1);
}

intptr_t hostCallback(AEffect* effect, int32_t opcode, int32_t /*index*/, intptr_t /*value*/,
    void* ptr, float /*opt*/)
{
    const Effect* instance = findInstance(effect);
    switch (opcode) {
    case audioMasterVersion:
        return 2400;
    case audioMasterGetSampleRate:
        return instance != nullptr ? static_cast<intptr_t>(instance->sampleRateHz()) : 0;
    case audioMasterGetBlockSize:
        return instance != nullptr ? instance->maxBlockFrames() : 0;
    case audioMasterGetVendorString:
        copyText(ptr, "Varnholt", vendorStringCapacity);
        return 1;
    case audioMasterGetProductString:
        copyText(ptr, "marrowlight-render", productStringCapacity);
        return 1;
    case audioMasterGetVendorVersion:
        return 100;
    default:
        // Automation, display updates and everything else need no answer
        // from an offline host.
        return 0;
    }
}

std::unique_ptr<host::Plugin> create(std::shared_ptr<const Module> module, std::string& error)
{
    AEffect* fx = module->instantiate(hostCallback, error);
    if (fx == nullptr)
        return nullptr;
    return std::make_unique<Effect>(std::move(module), fx);
}

Effect::Effect(std::shared_ptr<const Module> module, AEffect* fx)
    : module_(std::move(module))
    , fx_(fx)
{
    registerInstance(fx_, this);
    call(effOpen);
}

Effect::~Effect()
{
    deactivate();
    call(effClose);
    unregisterInstance(fx_);
}

host::ParameterInfo Effect::parameterInfo(int index) const
{
    host::ParameterInfo info;
    info.id = index;
    return info;
}

bool Effect::parameterSettable(int index) const
{
    // A plug-in that answers no parameter as automatable is taken not to
    // answer the question at all: everything is settable.
    if (answersAutomatable_ < 0) {
        answersAutomatable_ = 0;
        for (int i = 0; i < parameterCount() && answersAutomatable_ == 0; ++i)
            answersAutomatable_ = call(effCanBeAutomated, i) != 0 ? 1 : 0;
    }
    return answersAutomatable_ == 0 || call(effCanBeAutomated, index) != 0;
}

float Effect::normalised(int index) const
{
    if (index < 0 || index >= parameterCount())
        return 0.0f;
    return fx_->getParameter(fx_, index);
}

bool Effect::setNormalised(int index, float value)
{
    if (index < 0 || index >= parameterCount())
        return false;
    fx_->setParameter(fx_, index, value);
    return true;
}

bool Effect::selectProgram(int index)
{
    call(effSetProgram, 0, index);
    return call(effGetProgram) == index;
}

bool Effect::saveState(std::vector<uint8_t>& bytes) const
{
    if (!hasState())
        return false;
    void* data = nullptr;
    intptr_t size = call(effGetChunk, 0, 0, &data);
    if (size <= 0 || data == nullptr)
        return false;
    const uint8_t* chunk = static_cast<const uint8_t*>(data);
    bytes.assign(chunk, chunk + size);
    return true;
}

bool Effect::loadState(const std::vector<uint8_t>& bytes)
{
    if (!hasState())
        return false;
    // The plug-in only reads the block, but the call takes a mutable pointer.
    std::vector<uint8_t> copy = bytes;
    return call(effSetChunk, 0, static_cast<intptr_t>(copy.size()), copy.data()) != 0;
}

// Only plug-ins of our own are asked: a vendor-specific call means what its
// vendor says, and another's may read the arguments as something else.
std::string Effect::processorTarget() const
{
    if (vendor() != "Varnholt")
        return {};
    char name[enginequery::targetNameCapacity + 256] = {};
    if (call(effVendorSpecific, enginequery::vst2TargetQuery, 0, name) != 1)
        return {};
    name[enginequery::targetNameCapacity - 1] = '\0';
    return name;
}

bool Effect::activate(double sampleRateHz, int32_t maxBlockFrames)
{
    deactivate();
    sampleRateHz_ = sampleRateHz;
    maxBlockFrames_ = std::max<int32_t>(maxBlockFrames, 1);
    call(effSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRateHz_));
    call(effSetBlockSize, 0, maxBlockFrames_);
    call(effMainsChanged, 0, 1);
    call(effStartProcess);
    running_ = true;
    return true;
}

void Effect::deactivate()
{
    if (!running_)
        return;
    call(effStopProcess);
    call(effMainsChanged, 0, 0);
    running_ = false;
}

void Effect::process(float** inputs, float** outputs, int32_t frames)
{
    if ((fx_->flags & effFlagsCanReplacing) != 0 && fx_->processReplacing != nullptr) {
        fx_->processReplacing(fx_, inputs, outputs, frames);
        return;
    }
    // The older call adds to what the outputs hold.
    for (int c = 0; c < outputCount(); ++c)
        std::fill(outputs[c], outputs[c] + frames, 0.0f);
    if (fx_->process != nullptr)
        fx_->process(fx_, inputs, outputs, frames);
}

std::unique_ptr<host::Plugin> Effect::another(std::string& error) const
{
    return create(module_, error);
}

} // namespace

std::unique_ptr<host::Plugin> openPlugin(const std::string& path, std::string& error)
{
    auto module = std::make_shared<Module>();
    if (!module->open(path, error))
        return nullptr;
    return create(std::move(module), error);
}

} // namespace vsthost

namespace host {

std::string fourCharacterCode(int32_t id)
{
    uint32_t bits = static_cast<uint32_t>(id);
    std::string code;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = static_cast<char>((bits >> shift) & 0xFFu);
        if (c < 0x20 || c > 0x7E) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(bits));
            return hex;
        }
        code += c;
    }
    return code;
}

} // namespace host
