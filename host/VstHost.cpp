#include "VstHost.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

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

void Module::adopt(EntryPoint point, const std::string& name)
{
    if (handle_ != nullptr)
        dlclose(handle_);
    handle_ = nullptr;
    entry_ = point;
    entryName_ = "lv2_descriptor";
    path_ = name;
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

namespace {

// The host callback finds the instance a request belongs to in this table
// rather than through AEffect.user: a plug-in may call back from inside
// VSTPluginMain, before the host has set anything in its record. Only the
// one thread that drives the instances touches it.
constexpr size_t maxLiveInstances = 64;
struct LiveInstance {
    const AEffect* effect;
    const Instance* instance;
};
LiveInstance liveInstances[maxLiveInstances];

const Instance* findInstance(const AEffect* effect)
{
    if (effect == nullptr)
        return nullptr;
    for (const LiveInstance& live : liveInstances)
        if (live.effect == effect)
            return live.instance;
    return nullptr;
}

void registerInstance(const AEffect* effect, const Instance* instance)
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
    const Instance* instance = findInstance(effect);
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

} // namespace

Instance::~Instance()
{
    close();
}

bool Instance::create(const Module& module, std::string& error)
{
    close();
    AEffect* fx = module.instantiate(hostCallback, error);
    if (fx == nullptr)
        return false;
    fx_ = fx;
    registerInstance(fx_, this);
    dispatch(effOpen);
    return true;
}

void Instance::close()
{
    if (fx_ == nullptr)
        return;
    if (running_)
        stop();
    dispatch(effClose);
    unregisterInstance(fx_);
    fx_ = nullptr;
}

void Instance::start(double sampleRateHz, int32_t maxBlockFrames)
{
    if (running_)
        stop();
    sampleRateHz_ = sampleRateHz;
    maxBlockFrames_ = std::max<int32_t>(maxBlockFrames, 1);
    size_t inputs = static_cast<size_t>(std::max(fx_->numInputs, 0));
    size_t outputs = static_cast<size_t>(std::max(fx_->numOutputs, 0));
    size_t frames = static_cast<size_t>(maxBlockFrames_);
    storage_.assign((inputs + outputs) * frames, 0.0f);
    inputs_.resize(inputs);
    outputs_.resize(outputs);
    for (size_t c = 0; c < inputs; ++c)
        inputs_[c] = storage_.data() + c * frames;
    for (size_t c = 0; c < outputs; ++c)
        outputs_[c] = storage_.data() + (inputs + c) * frames;

    dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRateHz_));
    dispatch(effSetBlockSize, 0, maxBlockFrames_);
    dispatch(effMainsChanged, 0, 1);
    dispatch(effStartProcess);
    running_ = true;
}

void Instance::stop()
{
    if (!running_)
        return;
    dispatch(effStopProcess);
    dispatch(effMainsChanged, 0, 0);
    running_ = false;
}

void Instance::process(int32_t frames)
{
    float** in = inputs_.empty() ? nullptr : inputs_.data();
    float** out = outputs_.empty() ? nullptr : outputs_.data();
    if ((fx_->flags & effFlagsCanReplacing) != 0 && fx_->processReplacing != nullptr) {
        fx_->processReplacing(fx_, in, out, frames);
        return;
    }
    for (float* channel : outputs_)
        std::fill(channel, channel + frames, 0.0f);
    if (fx_->process != nullptr)
        fx_->process(fx_, in, out, frames);
}

std::string Instance::parameterName(int index) const
{
    return textAsWritten(fx_, effGetParamName, index);
}

std::string Instance::parameterLabel(int index) const
{
    return textAsWritten(fx_, effGetParamLabel, index);
}

std::string Instance::parameterDisplay(int index) const
{
    return textAsWritten(fx_, effGetParamDisplay, index);
}

std::string Instance::programName(int index) const
{
    return textAsWritten(fx_, effGetProgramNameIndexed, index);
}

std::string Instance::effectName() const
{
    return textAsWritten(fx_, effGetEffectName, 0);
}

std::string Instance::vendorString() const
{
    return textAsWritten(fx_, effGetVendorString, 0);
}

bool Instance::getChunk(std::vector<uint8_t>& chunk) const
{
    void* data = nullptr;
    intptr_t size = dispatch(effGetChunk, 0, 0, &data);
    if (size <= 0 || data == nullptr)
        return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    chunk.assign(bytes, bytes + size);
    return true;
}

bool Instance::setChunk(const std::vector<uint8_t>& chunk) const
{
    // The plug-in only reads the block, but the call takes a mutable pointer.
    std::vector<uint8_t> copy = chunk;
    return dispatch(effSetChunk, 0, static_cast<intptr_t>(copy.size()), copy.data()) != 0;
}

} // namespace vsthost
