/*
 * Opens CLAP plug-ins from shared objects and drives them behind the host::Plugin interface. A
 * path or a plug-in id is resolved to one object, which is loaded and initialised, and an instance
 * is then made from its factory and queried for extensions before anything else uses it. Parameter
 * changes are queued, turned into events and delivered either by a flush or with the next audio
 * block, so reads, saves and loads must take account of what is still queued. One calling thread
 * plays both the main and the audio role, and a flag tells the plug-in which of them it is in.
 * Instances share ownership of the loaded object, so it stays mapped until the last of them is
 * gone.
 */
#include "ClapHost.h"

#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "ClapABI.h"

namespace claphost {

namespace {

bool endsWith(const std::string& s, const std::string& tail)
{
    // The length test comes first because the subtraction is unsigned: for "a.clap" and ".clap"
    // the comparison starts at 6 - 5 = 1, while a shorter s would wrap round to a huge offset.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// An opened CLAP object: its entry initialised once, deinitialised when the
// last instance made from it is gone.
class Module {
public:
    // Runs deinit before dlclose, since the code of deinit lives in the object being unloaded.
    // entry_ is set only after a successful init, so an object that failed earlier in open() is
    // closed without a deinit.
    ~Module()
    {
        if (entry_ != nullptr && entry_->deinit != nullptr)
            entry_->deinit();
        if (handle_ != nullptr)
            dlclose(handle_);
    }

    // Each step that fails fills error and returns false, leaving whatever was opened so far to
    // the destructor. Meant to be called once per Module: a second call would overwrite handle_
    // without closing it.
    bool open(const std::string& path, std::string& error)
    {
        struct stat info { };
        if (stat(path.c_str(), &info) != 0) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
        // stat follows symbolic links, so a link to a regular file passes, while a folder named
        // like a plug-in is turned away here with a clearer message than the loader's.
        if (!S_ISREG(info.st_mode)) {
            error = path + ": not a regular file (a CLAP plug-in is one shared object)";
            return false;
        }
        // dlopen looks a name without a slash up in the library search path, not in the current
        // folder. "x.clap" therefore becomes "./x.clap", the same file that stat has just
        // examined.
        const std::string where = path.find('/') == std::string::npos ? "./" + path : path;
        // RTLD_NOW resolves the symbols at once, so an unresolved one fails here and not in the
        // middle of a block; RTLD_LOCAL keeps this object's symbols from being used to resolve
        // those of objects loaded later.
        handle_ = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) {
            // dlerror may return null, and adding a null pointer to a std::string is undefined,
            // hence the fallback text below.
            const char* why = dlerror();
            error
                = path + ": not a loadable shared object (" + (why ? why : "unknown reason") + ")";
            return false;
        }
        const auto* entry = static_cast<const clap::PluginEntry*>(dlsym(handle_, "clap_entry"));
        if (entry == nullptr) {
            error = path + ": no clap_entry symbol; not a CLAP plug-in";
            return false;
        }
        // The version is judged before any function of the entry is called, because the layout of
        // the entry can be relied on only for a compatible one.
        if (!clap::compatible(entry->clapVersion) || entry->init == nullptr
            || entry->getFactory == nullptr) {
            error = path + ": a CLAP entry of version " + std::to_string(entry->clapVersion.major)
                + "." + std::to_string(entry->clapVersion.minor)
                + ", which this host does not understand";
            return false;
        }
        // The entry is given the path as the caller wrote it, without the "./" that may have been
        // added for dlopen.
        if (!entry->init(path.c_str())) {
            error = path + ": the plug-in's entry refused to initialise";
            return false;
        }
        // From here on the destructor owes the entry a deinit, even when the factory check below
        // fails.
        entry_ = entry;
        path_ = path;
        factory_
            = static_cast<const clap::PluginFactory*>(entry->getFactory(clap::pluginFactoryId));
        // find() and ClapPlugin::create() call these three functions without testing them again,
        // so an object lacking one must be refused here.
        if (factory_ == nullptr || factory_->getPluginCount == nullptr
            || factory_->getPluginDescriptor == nullptr || factory_->createPlugin == nullptr) {
            error = path + ": the CLAP object has no plug-in factory";
            return false;
        }
        return true;
    }

    // The descriptor of the plug-in of that id, or of the first when id is empty.
    const clap::PluginDescriptor* find(const std::string& id) const
    {
        // Needs an open() that returned true, since factory_ is used untested. Descriptors that
        // are null or have no id are passed over, so an empty id yields the first usable one. The
        // result belongs to the loaded object and is valid only while this Module lives.
        const uint32_t n = factory_->getPluginCount(factory_);
        for (uint32_t i = 0; i < n; ++i) {
            const clap::PluginDescriptor* d = factory_->getPluginDescriptor(factory_, i);
            if (d != nullptr && d->id != nullptr && (id.empty() || id == d->id))
                return d;
        }
        return nullptr;
    }

    const clap::PluginEntry* entry() const { return entry_; }
    const clap::PluginFactory* factory() const { return factory_; }
    const std::string& path() const { return path_; }

private:
    void* handle_ = nullptr;
    const clap::PluginEntry* entry_ = nullptr;
    const clap::PluginFactory* factory_ = nullptr;
    std::string path_;
};

// Turns a C string that may be null into a std::string; building one from a null pointer directly
// is undefined.
std::string text(const char* s)
{
    return s == nullptr ? "" : s;
}

// A value's text split as a generic view shows it: "-20.0 dB" is the number
// "-20.0" and the unit "dB"; a text with no unit after a number ("OFF",
// "4.0:1") is all value.
void splitUnit(const std::string& shown, std::string& value, std::string& unit)
{
    // The whole text is the default answer, so each early return below leaves value complete and
    // unit empty.
    value = shown;
    unit.clear();
    char* end = nullptr;
    // Only the place where the number ends matters here: for "-20.0 dB" end points at the space,
    // offset 5. strtod also reads infinities, so "-inf dB" splits into "-inf" and "dB".
    const double number = std::strtod(shown.c_str(), &end);
    (void)number;
    // "OFF" has no number, so end stays at the start; "4.0:1" stops at the colon and "12" at the
    // terminator, and both remain whole.
    if (end == shown.c_str() || *end != ' ')
        return;
    std::string rest = end;
    // When nothing but spaces follows the number, find_first_not_of gives npos and the erase
    // empties rest, which the next test catches.
    rest.erase(0, rest.find_first_not_of(' '));
    // A digit, colon or space in the remainder means it is more text and not a unit: "3 of 8"
    // leaves "of 8" and so stays whole.
    if (rest.empty() || rest.find_first_of("0123456789: ") != std::string::npos)
        return;
    value = shown.substr(0, static_cast<size_t>(end - shown.c_str()));
    unit = rest;
}

// A preset the preset-discovery factory listed.
struct Preset {
    // While a crawl is running, a name may carry a leading '\1' that marks the preset as one for
    // the wanted plug-in; discoverPresets() strips it before returning.
    std::string name;
    uint32_t kind;
    std::string location;
    // Tells a null location from an empty one, which text() would both turn into ""; the loader is
    // later handed null again where the location was null.
    bool hasLocation;
    std::string loadKey;
};

// What an indexer collects: the plug-in locations declared, then the presets in them.
struct Crawl {
    // Runs in parallel with located: entry i of one belongs to entry i of the other, so both are
    // filled and cleared together.
    std::vector<std::pair<uint32_t, std::string>> locations;
    std::vector<bool> located;
    std::vector<Preset> presets;
    std::string pluginId;
    bool forUs = false;
    // This and the next two fields describe the location now being read. They are set before
    // getMetadata and copied into each preset that beginPreset reports.
    uint32_t kind = 0;
    std::string location;
    bool hasLocation = false;
};

// Lets each provider declare its locations, reads the metadata of those inside the plug-in, and
// keeps the presets that name pluginId. The result keeps the order in which presets were reported,
// and that order becomes the program numbering. Without a usable discovery factory the list is
// empty.
std::vector<Preset> discoverPresets(const clap::PluginEntry* entry, const std::string& pluginId)
{
    const auto* factory = static_cast<const clap::PresetDiscoveryFactory*>(
        entry->getFactory(clap::presetDiscoveryFactoryId));
    // A plug-in may offer the factory under the compatibility id alone.
    if (factory == nullptr)
        factory = static_cast<const clap::PresetDiscoveryFactory*>(
            entry->getFactory(clap::presetDiscoveryFactoryIdCompat));
    if (factory == nullptr || factory->count == nullptr || factory->getDescriptor == nullptr
        || factory->create == nullptr)
        return {};
    Crawl crawl;
    crawl.pluginId = pluginId;
    clap::PresetIndexer indexer {};
    indexer.clapVersion = clap::version;
    indexer.name = "marrowlight-render";
    indexer.vendor = "Varnholt";
    indexer.url = "";
    indexer.version = "1";
    // The callbacks are plain function pointers and cannot capture, so they reach the crawl
    // through this pointer. The receiver below shares the same crawl.
    indexer.indexerData = &crawl;
    indexer.declareFiletype
        = [](const clap::PresetIndexer*, const clap::PresetFiletype*) { return true; };
    indexer.declareLocation = [](const clap::PresetIndexer* self, const clap::PresetLocation* at) {
        if (at == nullptr)
            return false;
        Crawl& c = *static_cast<Crawl*>(self->indexerData);
        c.locations.emplace_back(at->kind, text(at->location));
        // Pushed together with the location above, to keep the two vectors at the same length.
        c.located.push_back(at->location != nullptr);
        return true;
    };
    indexer.declareSoundpack
        = [](const clap::PresetIndexer*, const clap::PresetSoundpack*) { return true; };
    indexer.getExtension
        = [](const clap::PresetIndexer*, const char*) -> const void* { return nullptr; };
    clap::PresetMetadataReceiver receiver {};
    receiver.receiverData = &crawl;
    receiver.onError = [](const clap::PresetMetadataReceiver*, int32_t, const char*) {};
    receiver.beginPreset
        = [](const clap::PresetMetadataReceiver* self, const char* name, const char* key) {
              Crawl& c = *static_cast<Crawl*>(self->receiverData);
              // The preset is stored before it is known whom it is for; the calls that follow,
              // such as addPluginId, refer to the last one stored.
              c.presets.push_back({ text(name), c.kind, c.location, c.hasLocation, text(key) });
              c.forUs = false;
              return true;
          };
    receiver.addPluginId
        = [](const clap::PresetMetadataReceiver* self, const clap::UniversalPluginId* id) {
              Crawl& c = *static_cast<Crawl*>(self->receiverData);
              // A preset counts when its id is of the "clap" kind and equals the plug-in's own.
              // The test for an empty list covers an id reported before any preset, when back()
              // would be undefined.
              if (id != nullptr && text(id->abi) == "clap" && text(id->id) == c.pluginId
                  && !c.presets.empty())
                  c.presets.back().name.insert(0, 1, '\1'); // marked as ours until the end
          };
    receiver.setSoundpackId = [](const clap::PresetMetadataReceiver*, const char*) {};
    receiver.setFlags = [](const clap::PresetMetadataReceiver*, uint32_t) {};
    receiver.addCreator = [](const clap::PresetMetadataReceiver*, const char*) {};
    receiver.setDescription = [](const clap::PresetMetadataReceiver*, const char*) {};
    receiver.setTimestamps
        = [](const clap::PresetMetadataReceiver*, clap::Timestamp, clap::Timestamp) {};
    receiver.addFeature = [](const clap::PresetMetadataReceiver*, const char*) {};
    receiver.addExtraInfo = [](const clap::PresetMetadataReceiver*, const char*, const char*) {};

    const uint32_t providers = factory->count(factory);
    for (uint32_t i = 0; i < providers; ++i) {
        const clap::PresetProviderDescriptor* d = factory->getDescriptor(factory, i);
        if (d == nullptr || d->id == nullptr)
            continue;
        const clap::PresetProvider* provider = factory->create(factory, &indexer, d->id);
        if (provider == nullptr)
            continue;
        // Cleared for each provider, so that one provider is not asked about the locations of
        // another. The presets are left to accumulate.
        crawl.locations.clear();
        crawl.located.clear();
        // The locations arrive through declareLocation during init, so the loop below can run only
        // after it has returned true.
        if (provider->init != nullptr && provider->init(provider)
            && provider->getMetadata != nullptr) {
            // Presets inside the plug-in only: files would need their own reader.
            for (size_t l = 0; l < crawl.locations.size(); ++l) {
                if (crawl.locations[l].first != clap::presetLocationPlugin)
                    continue;
                // Set before getMetadata, because beginPreset copies these fields while that call
                // is still running.
                crawl.kind = crawl.locations[l].first;
                crawl.location = crawl.locations[l].second;
                crawl.hasLocation = crawl.located[l];
                provider->getMetadata(provider, crawl.kind,
                    crawl.hasLocation ? crawl.location.c_str() : nullptr, &receiver);
            }
        }
        // A provider that was created is destroyed even if its init failed or it was never asked
        // for metadata.
        if (provider->destroy != nullptr)
            provider->destroy(provider);
    }
    std::vector<Preset> ours;
    for (Preset& preset : crawl.presets)
        if (!preset.name.empty() && preset.name[0] == '\1') {
            // Takes the marker off again, so "\1Warm" comes out as "Warm"; presets without it
            // belong to other plug-ins and are dropped.
            preset.name.erase(0, 1);
            ours.push_back(preset);
        }
    return ours;
}

// One CLAP instance behind the plug-in interface, with the host record it
// was created with.
class ClapPlugin final : public host::Plugin {
public:
    // Only prepares the host record; create() must return true before the other methods are used,
    // as most of them call through plugin_ without testing it.
    ClapPlugin(std::shared_ptr<const Module> module, const clap::PluginDescriptor* descriptor);
    ~ClapPlugin() override;
    // host_ holds the address of this object and the plug-in was given the address of host_, so a
    // copy would answer for the wrong instance, and both would destroy the same plug-in.
    ClapPlugin(const ClapPlugin&) = delete;
    ClapPlugin& operator=(const ClapPlugin&) = delete;

    bool create(std::string& error);

    host::Format format() const override { return host::Format::clap; }
    std::string name() const override { return text(descriptor_->name); }
    std::string vendor() const override { return text(descriptor_->vendor); }
    std::string id() const override { return text(descriptor_->id); }
    int32_t numericId() const override { return 0; }
    int32_t version() const override { return 0; }
    std::string path() const override { return module_->path(); }
    std::string entryPoint() const override { return "clap_entry"; }

    // Counts the channels of all input ports, side-chain ones included; keyInputCount() says how
    // many of the last of them are the key.
    int inputCount() const override { return channels(true); }
    int outputCount() const override { return channels(false); }
    int keyInputCount() const override { return keyChannels_; }

    int parameterCount() const override { return static_cast<int>(params_.size()); }
    host::ParameterInfo parameterInfo(int index) const override;
    std::string parameterName(int index) const override;
    std::string parameterUnit(int index) const override;
    std::string parameterText(int index) const override;
    bool parameterSettable(int index) const override;

    bool hasNormalisedValues() const override { return false; }
    float normalised(int) const override { return 0.0f; }
    bool setNormalised(int, float) override { return false; }
    bool hasPhysicalValues() const override { return true; }
    float physical(int index) const override;
    bool setPhysical(int index, float value) override;
    bool parseValue(int index, const std::string& shown, float& value) const override;

    int programCount() const override { return static_cast<int>(presets_.size()); }
    std::string programName(int index) const override;
    int currentProgram() const override { return program_; }
    std::string currentProgramName() const override { return programName(program_); }
    bool selectProgram(int index) override;

    bool hasState() const override { return state_ != nullptr; }
    bool saveState(std::vector<uint8_t>& bytes) const override;
    bool loadState(const std::vector<uint8_t>& bytes) override;

    int latencyFrames() const override;

    bool activate(double sampleRateHz, int32_t maxBlockFrames) override;
    void deactivate() override;
    bool processesInPlace() const override;
    void process(float** inputs, float** outputs, int32_t frames) override;

    std::unique_ptr<host::Plugin> another(std::string& error) const override;

private:
    // One parameter change waiting for delivery, held by parameter id and not by index, because
    // events address parameters by id.
    struct Pending {
        clap::Id id;
        double value;
    };

    int channels(bool input) const;
    bool valueOf(int index, double& value) const;
    void sendPending(bool processing) const;
    void deliverPending() const;
    bool onMainThread() const { return pthread_equal(pthread_self(), mainThread_) != 0; }

    static const void* hostExtension(const clap::Host* host, const char* id);
    static ClapPlugin& of(const clap::Host* host)
    {
        return *static_cast<ClapPlugin*>(host->hostData);
    }

    // Keeps the object loaded as long as this instance exists: descriptor_, plugin_ and the
    // extension pointers all lead into it.
    std::shared_ptr<const Module> module_;
    const clap::PluginDescriptor* descriptor_;
    clap::Host host_ {};
    const clap::Plugin* plugin_ = nullptr;
    // This and the extension pointers after it are null when the plug-in does not offer the
    // extension, so each use has to allow for that.
    const clap::PluginAudioPorts* ports_ = nullptr;
    const clap::PluginParams* paramsExtension_ = nullptr;
    const clap::PluginState* state_ = nullptr;
    const clap::PluginLatency* latency_ = nullptr;
    const clap::PluginPresetLoad* presetLoad_ = nullptr;
    std::vector<clap::ParamInfo> params_;
    // Parallel to params_, with an empty string for a parameter that showed no unit.
    std::vector<std::string> units_; // what follows each parameter's number
    std::vector<Preset> presets_;
    // Changed only by a successful selectProgram(); loading a state leaves it as it was.
    int program_ = 0;
    // A stereo main port followed by a mono side-chain gives 1. A main port found after a
    // side-chain sets the count back to 0, because the key channels would then no longer be the
    // last inputs.
    int keyChannels_ = 0; // of the input ports after the main one that are not main
    pthread_t mainThread_;
    // True while the calling thread stands in for the audio thread. Mutable because const methods
    // such as saveState() may have to flush.
    mutable bool inAudio_ = false;
    // Kept apart from processing_, since activation can succeed and the start of processing still
    // fail; deactivate() undoes each one separately.
    bool active_ = false;
    bool processing_ = false;
    bool callbackRequested_ = false;
    // Frames handed to the plug-in so far. It keeps counting across deactivation, so the time the
    // plug-in sees never runs backwards.
    int64_t steadyTime_ = 0;
    // What is sent but not yet delivered: a state saved or loaded before the
    // next block delivers it first.
    mutable std::vector<Pending> pending_;
    // A member and not a local, because the event list hands out pointers into it while the
    // plug-in's flush or process call runs.
    mutable std::vector<clap::EventParamValue> events_;
    // Per port: the channel pointers process() hands over.
    std::vector<std::vector<float*>> inChannels_, outChannels_;
    // Each buffer points at the matching vector in inChannels_ or outChannels_, so those must not
    // be resized while the plug-in processes.
    std::vector<clap::AudioBuffer> inBuffers_, outBuffers_;
};

ClapPlugin::ClapPlugin(
    std::shared_ptr<const Module> module, const clap::PluginDescriptor* descriptor)
    : module_(std::move(module))
    , descriptor_(descriptor)
    , mainThread_(pthread_self())
{
    host_.clapVersion = clap::version;
    // The way back from the host pointer to this object, used by of() in the callbacks.
    host_.hostData = this;
    host_.name = "marrowlight-render";
    host_.vendor = "Varnholt";
    host_.url = "";
    host_.version = "1";
    host_.getExtension = hostExtension;
    host_.requestRestart = [](const clap::Host*) {};
    host_.requestProcess = [](const clap::Host*) {};
    // Only notes the request; process() answers it after a block, so one made at another time
    // waits for the next block.
    host_.requestCallback = [](const clap::Host* h) { of(h).callbackRequested_ = true; };
}

ClapPlugin::~ClapPlugin()
{
    // plugin_ is null when create() failed. Otherwise CLAP wants a plug-in stopped and deactivated
    // before it is destroyed.
    if (plugin_ != nullptr) {
        deactivate();
        plugin_->destroy(plugin_);
    }
}

const void* ClapPlugin::hostExtension(const clap::Host*, const char* id)
{
    // The tables are static and shared by all instances; the host pointer passed to each function
    // picks the instance. The main-thread answer is no while inAudio_ is set, although the thread
    // is the same, so that a plug-in checking its threads sees the role it was called in.
    static const clap::HostThreadCheck threadCheck = {
        [](const clap::Host* h) { return of(h).onMainThread() && !of(h).inAudio_; },
        [](const clap::Host* h) { return of(h).inAudio_; },
    };
    // Notices of changed parameters need no action, since values are asked of the plug-in afresh
    // at each read.
    static const clap::HostParams params = {
        [](const clap::Host*, uint32_t) {},
        [](const clap::Host*, clap::Id, uint32_t) {},
        [](const clap::Host*) {},
    };
    static const clap::HostLatency latency = { [](const clap::Host*) {} };
    static const clap::HostState state = { [](const clap::Host*) {} };
    if (id == nullptr)
        return nullptr;
    if (std::strcmp(id, clap::extThreadCheck) == 0)
        return &threadCheck;
    if (std::strcmp(id, clap::extHostParams) == 0)
        return &params;
    if (std::strcmp(id, clap::extLatency) == 0)
        return &latency;
    if (std::strcmp(id, clap::extState) == 0)
        return &state;
    // Null is CLAP's way of saying that the host does not support an extension.
    return nullptr;
}

// Makes and initialises the instance, then gathers what the other methods rely on: extensions,
// parameters with their units, presets and the port layout. After a false return the object is fit
// only to be destroyed.
bool ClapPlugin::create(std::string& error)
{
    const clap::PluginFactory* factory = module_->factory();
    plugin_ = factory->createPlugin(factory, &host_, descriptor_->id);
    if (plugin_ == nullptr) {
        error = module_->path() + ": the plug-in factory made no instance of " + id();
        return false;
    }
    if (plugin_->init == nullptr || !plugin_->init(plugin_)) {
        // Destroyed and set to null here, so that the destructor does not go through deactivate()
        // and destroy for an instance that never initialised.
        plugin_->destroy(plugin_);
        plugin_ = nullptr;
        error = module_->path() + ": " + id() + " failed to initialise";
        return false;
    }
    // Extensions may be asked for only once init has been called, hence the order.
    auto extension = [this](const char* name) { return plugin_->getExtension(plugin_, name); };
    ports_ = static_cast<const clap::PluginAudioPorts*>(extension(clap::extAudioPorts));
    paramsExtension_ = static_cast<const clap::PluginParams*>(extension(clap::extParams));
    state_ = static_cast<const clap::PluginState*>(extension(clap::extState));
    latency_ = static_cast<const clap::PluginLatency*>(extension(clap::extLatency));
    presetLoad_ = static_cast<const clap::PluginPresetLoad*>(extension(clap::extPresetLoad));
    if (presetLoad_ == nullptr)
        presetLoad_
            = static_cast<const clap::PluginPresetLoad*>(extension(clap::extPresetLoadCompat));
    if (paramsExtension_ != nullptr) {
        const uint32_t n = paramsExtension_->count(plugin_);
        for (uint32_t i = 0; i < n; ++i) {
            clap::ParamInfo info {};
            // A parameter that cannot be described is skipped, so an index here may differ from
            // the plug-in's own. Later calls therefore use the id.
            if (paramsExtension_->getInfo(plugin_, i, &info))
                params_.push_back(info);
        }
    }
    for (const clap::ParamInfo& info : params_) {
        std::string unit;
        // One value may read "OFF" while the others carry a unit, so the default, the maximum and
        // the minimum are tried in turn and the first unit found is kept.
        for (double v : { info.defaultValue, info.maxValue, info.minValue }) {
            char shown[256] = {};
            std::string number;
            if (unit.empty()
                && paramsExtension_->valueToText(plugin_, info.id, v, shown, sizeof shown - 1))
                splitUnit(shown, number, unit);
        }
        // Pushed even when empty, to keep units_ in step with params_.
        units_.push_back(unit);
    }
    if (presetLoad_ != nullptr)
        presets_ = discoverPresets(module_->entry(), id());
    // Set aside once, so that process() allocates nothing.
    pending_.reserve(params_.size() * 4 + 16);
    // Each pending change becomes one event, so equal room is enough. With 10 parameters that is
    // 10 * 4 + 16 = 56 changes, and setPhysical() refuses more once the queue is full.
    events_.reserve(pending_.capacity());
    for (bool input : { true, false }) {
        const uint32_t ports = ports_ == nullptr ? 0 : ports_->count(plugin_, input);
        auto& channels = input ? inChannels_ : outChannels_;
        auto& buffers = input ? inBuffers_ : outBuffers_;
        for (uint32_t i = 0; i < ports; ++i) {
            clap::AudioPortInfo info {};
            // A port that cannot be described stays in the list with no channels, so that the
            // positions of the ports after it still match the plug-in's.
            if (!ports_->get(plugin_, i, input, &info))
                info.channelCount = 0;
            // The pointers are null until process() fills them in for each block; only their
            // number is settled here.
            channels.emplace_back(info.channelCount, nullptr);
            // A side-chain input is an input port not marked main; counted
            // as the key only when it follows the others, as the last inputs.
            if (input && i > 0 && (info.flags & clap::audioPortIsMain) == 0)
                keyChannels_ += static_cast<int>(info.channelCount);
            else if (input)
                keyChannels_ = 0;
        }
        buffers.resize(channels.size());
    }
    return true;
}

int ClapPlugin::channels(bool input) const
{
    size_t n = 0;
    for (const auto& port : input ? inChannels_ : outChannels_)
        n += port.size();
    return static_cast<int>(n);
}

host::ParameterInfo ClapPlugin::parameterInfo(int index) const
{
    host::ParameterInfo out;
    // An index outside the list gives the default-constructed record.
    if (index < 0 || index >= parameterCount())
        return out;
    const clap::ParamInfo& info = params_[static_cast<size_t>(index)];
    out.id = static_cast<int32_t>(info.id);
    out.symbol = std::to_string(info.id);
    out.reading = (info.flags & clap::paramIsReadonly) != 0;
    out.hasRange = true;
    out.lo = static_cast<float>(info.minValue);
    out.hi = static_cast<float>(info.maxValue);
    out.initial = static_cast<float>(info.defaultValue);
    out.integer = (info.flags & clap::paramIsStepped) != 0;
    out.enumeration = (info.flags & clap::paramIsEnum) != 0;
    // The named steps of a stepped control with a few of them.
    if (out.integer && info.maxValue - info.minValue <= 64.0 && paramsExtension_ != nullptr) {
        // Starts at the first whole step: a range of 0 to 3 is asked for at 0, 1, 2 and 3. A span
        // of 64, the widest accepted, gives up to 65 positions, and a step without a text is left
        // out.
        for (double v = std::ceil(info.minValue); v <= info.maxValue; v += 1.0) {
            char shown[256] = {};
            if (paramsExtension_->valueToText(plugin_, info.id, v, shown, sizeof shown))
                out.positions.push_back({ static_cast<float>(v), shown });
        }
    }
    return out;
}

std::string ClapPlugin::parameterName(int index) const
{
    if (index < 0 || index >= parameterCount())
        return "";
    const clap::ParamInfo& info = params_[static_cast<size_t>(index)];
    // The name sits in a fixed array, and the bound keeps the read inside it even if no terminator
    // is there.
    return std::string(info.name, strnlen(info.name, sizeof info.name));
}

// Looks through the queue from its newest entry before asking the plug-in: after 3 and then 5 were
// set for one parameter, it answers 5 even though no block has run yet.
bool ClapPlugin::valueOf(int index, double& value) const
{
    if (index < 0 || index >= parameterCount() || paramsExtension_ == nullptr)
        return false;
    const clap::Id id = params_[static_cast<size_t>(index)].id;
    // A value sent but not yet processed is the one the plug-in will hold.
    for (auto it = pending_.rbegin(); it != pending_.rend(); ++it)
        if (it->id == id) {
            value = it->value;
            return true;
        }
    return paramsExtension_->getValue(plugin_, id, &value);
}

std::string ClapPlugin::parameterText(int index) const
{
    double value = 0.0;
    if (!valueOf(index, value))
        return "";
    char shown[256] = {};
    // Without a text from the plug-in the bare number is shown.
    if (!paramsExtension_->valueToText(
            plugin_, params_[static_cast<size_t>(index)].id, value, shown, sizeof shown))
        return std::to_string(value);
    shown[sizeof shown - 1] = '\0';
    std::string number, unit;
    splitUnit(shown, number, unit);
    // The unit is left off only when it is the one parameterUnit() reports. With "dB" recorded,
    // "-20.0 dB" becomes "-20.0", but "OFF" has no unit and is returned whole, as is "1.5 kHz"
    // where "Hz" is recorded.
    return unit == units_[static_cast<size_t>(index)] ? number : shown;
}

std::string ClapPlugin::parameterUnit(int index) const
{
    return index >= 0 && index < parameterCount() ? units_[static_cast<size_t>(index)] : "";
}

bool ClapPlugin::parameterSettable(int index) const
{
    return index >= 0 && index < parameterCount()
        && (params_[static_cast<size_t>(index)].flags & clap::paramIsReadonly) == 0;
}

float ClapPlugin::physical(int index) const
{
    double value = 0.0;
    // 0 also stands for a value that could not be read, so the caller cannot tell the two apart
    // from the result.
    return valueOf(index, value) ? static_cast<float>(value) : 0.0f;
}

bool ClapPlugin::setPhysical(int index, float value)
{
    // Refusing at full capacity keeps the push below from reallocating, which matters because
    // settings may arrive between audio blocks. The value is not clamped to the parameter's range
    // here.
    if (!parameterSettable(index) || !std::isfinite(value)
        || pending_.size() == pending_.capacity())
        return false;
    pending_.push_back({ params_[static_cast<size_t>(index)].id, static_cast<double>(value) });
    // Not processing: the plug-in takes it now, through flush.
    if (!processing_)
        sendPending(false);
    return true;
}

// Leaves value untouched whenever it returns false, which includes a text the plug-in reads as
// infinite or not a number.
bool ClapPlugin::parseValue(int index, const std::string& shown, float& value) const
{
    double parsed = 0.0;
    if (index < 0 || index >= parameterCount() || paramsExtension_ == nullptr
        || paramsExtension_->textToValue == nullptr
        || !paramsExtension_->textToValue(
            plugin_, params_[static_cast<size_t>(index)].id, shown.c_str(), &parsed)
        || !std::isfinite(parsed))
        return false;
    value = static_cast<float>(parsed);
    return true;
}

// Moves the queue into events_ in the order the changes were made. With processing true it stops
// there, and process() hands the events over with its block; otherwise they go to the plug-in at
// once through flush.
void ClapPlugin::sendPending(bool processing) const
{
    events_.clear();
    for (const Pending& p : pending_) {
        clap::EventParamValue e {};
        // Time 0 places each change at the first frame of the block, which also keeps the list in
        // the time order CLAP asks for.
        e.header = { sizeof e, 0, clap::coreEventSpace, clap::eventParamValue, 0 };
        e.paramId = p.id;
        // In CLAP, -1 in the note, port, channel and key fields is a wildcard, so the change
        // applies to the parameter as a whole.
        e.noteId = -1;
        e.portIndex = -1;
        e.channel = -1;
        e.key = -1;
        e.value = p.value;
        events_.push_back(e);
    }
    pending_.clear();
    if (processing || paramsExtension_ == nullptr || paramsExtension_->flush == nullptr)
        return;
    clap::InputEvents in = { const_cast<ClapPlugin*>(this),
        [](const clap::InputEvents* list) {
            return static_cast<uint32_t>(static_cast<ClapPlugin*>(list->ctx)->events_.size());
        },
        [](const clap::InputEvents* list, uint32_t i) -> const clap::EventHeader* {
            auto& events = static_cast<ClapPlugin*>(list->ctx)->events_;
            return i < events.size() ? &events[i].header : nullptr;
        } };
    // What the plug-in sends back is accepted and dropped.
    clap::OutputEvents out
        = { nullptr, [](const clap::OutputEvents*, const clap::EventHeader*) { return true; } };
    paramsExtension_->flush(plugin_, &in, &out);
    events_.clear();
}

std::string ClapPlugin::programName(int index) const
{
    return index >= 0 && index < programCount() ? presets_[static_cast<size_t>(index)].name : "";
}

bool ClapPlugin::selectProgram(int index)
{
    if (index < 0 || index >= programCount() || presetLoad_ == nullptr)
        return false;
    // Earlier settings are delivered first, so that the preset overrides them; left in the queue,
    // they would land on top of it with the next block.
    deliverPending();
    const Preset& preset = presets_[static_cast<size_t>(index)];
    if (!presetLoad_->fromLocation(plugin_, preset.kind,
            preset.hasLocation ? preset.location.c_str() : nullptr, preset.loadKey.c_str()))
        return false;
    // Reached only when the preset loaded, so a failed load keeps the previous program number.
    program_ = index;
    return true;
}

// Settings sent while processing go with the next block; a state saved or
// loaded or a program selected before it takes them first, by flush, on the audio thread's behalf
// (this host's audio thread is the caller's).
void ClapPlugin::deliverPending() const
{
    if (pending_.empty())
        return;
    // CLAP wants flush on the audio thread while the plug-in is active and on the main thread
    // otherwise, so the role is set to match before the call.
    inAudio_ = processing_;
    sendPending(false);
    inAudio_ = false;
}

bool ClapPlugin::saveState(std::vector<uint8_t>& bytes) const
{
    if (state_ == nullptr)
        return false;
    // Changes still queued would otherwise be missing from the saved state.
    deliverPending();
    // Collected in a local first, so that a failed save leaves the caller's bytes as they were.
    std::vector<uint8_t> out;
    clap::OutputStream stream
        = { &out, [](const clap::OutputStream* s, const void* data, uint64_t size) -> int64_t {
               auto& v = *static_cast<std::vector<uint8_t>*>(s->ctx);
               const auto* p = static_cast<const uint8_t*>(data);
               v.insert(v.end(), p, p + size);
               // Reporting the full size tells the plug-in that nothing remains to be written
               // again.
               return static_cast<int64_t>(size);
           } };
    if (!state_->save(plugin_, &stream))
        return false;
    bytes = std::move(out);
    return true;
}

// The position within a state being loaded; at never passes the size of bytes, so the subtraction
// in the read callback cannot wrap.
struct Reader {
    const std::vector<uint8_t>* bytes;
    size_t at;
};

bool ClapPlugin::loadState(const std::vector<uint8_t>& bytes)
{
    if (state_ == nullptr)
        return false;
    // Flushed before the load, or the older settings would overwrite the loaded state at the next
    // block.
    deliverPending();
    Reader reader = { &bytes, 0 };
    clap::InputStream stream
        = { &reader, [](const clap::InputStream* s, void* data, uint64_t size) -> int64_t {
               Reader& r = *static_cast<Reader*>(s->ctx);
               // Hands over what is left when more is asked: with 10 bytes, 8 of them read, a
               // request for 4 gets 2, and the next one gets 0, which marks the end.
               const size_t n = std::min<size_t>(static_cast<size_t>(size), r.bytes->size() - r.at);
               // An empty vector may have a null data pointer, which memcpy must not be given even
               // for no bytes.
               if (n > 0)
                   std::memcpy(data, r.bytes->data() + r.at, n);
               r.at += n;
               return static_cast<int64_t>(n);
           } };
    return state_->load(plugin_, &stream);
}

int ClapPlugin::latencyFrames() const
{
    return latency_ == nullptr ? 0 : static_cast<int>(latency_->get(plugin_));
}

bool ClapPlugin::activate(double sampleRateHz, int32_t maxBlockFrames)
{
    // Allows a second activate() with another rate or block size without the caller stopping
    // first. It also delivers changes still queued.
    deactivate();
    if (maxBlockFrames < 1
        || !plugin_->activate(plugin_, sampleRateHz, 1, static_cast<uint32_t>(maxBlockFrames)))
        return false;
    active_ = true;
    // Starting is an audio-thread call in CLAP, so the role is switched around it.
    inAudio_ = true;
    processing_ = plugin_->startProcessing(plugin_);
    inAudio_ = false;
    // When the start is refused, active_ stays true and the next deactivate() or the destructor
    // undoes the activation.
    return processing_;
}

// Undoes activate() in reverse order, stopping before deactivating. Each flag is cleared as its
// step is done, so a repeated call does not stop or deactivate twice.
void ClapPlugin::deactivate()
{
    if (processing_) {
        inAudio_ = true;
        plugin_->stopProcessing(plugin_);
        inAudio_ = false;
        processing_ = false;
    }
    if (active_) {
        plugin_->deactivate(plugin_);
        active_ = false;
    }
    // Changes queued for a block that never came are sent now; processing_ is already false, so
    // this goes by flush in the main-thread role.
    if (!pending_.empty())
        sendPending(false);
}

// True when each output port names an input port it can share buffers with; a single port without
// such a pair makes the answer false.
bool ClapPlugin::processesInPlace() const
{
    if (ports_ == nullptr)
        return false;
    for (uint32_t i = 0; i < ports_->count(plugin_, false); ++i) {
        clap::AudioPortInfo info {};
        if (!ports_->get(plugin_, i, false, &info) || info.inPlacePair == clap::invalidId)
            return false;
    }
    return true;
}

// The caller supplies as many channel pointers as inputCount() and outputCount() say, each with
// room for frames samples. frames should not exceed the maximum given to activate(). When
// processing has not started the call returns at once and the outputs are left untouched.
void ClapPlugin::process(float** inputs, float** outputs, int32_t frames)
{
    if (!processing_ || frames < 0)
        return;
    for (bool input : { true, false }) {
        auto& channels = input ? inChannels_ : outChannels_;
        auto& buffers = input ? inBuffers_ : outBuffers_;
        float** flat = input ? inputs : outputs;
        // Runs on across the ports: a stereo main input and a mono side-chain take flat[0] and
        // flat[1], then flat[2].
        size_t c = 0;
        for (size_t port = 0; port < channels.size(); ++port) {
            for (float*& channel : channels[port])
                channel = flat[c++];
            // The null is the place for 64-bit samples, which this host does not supply.
            buffers[port] = { channels[port].data(), nullptr,
                static_cast<uint32_t>(channels[port].size()), 0, 0 };
        }
    }
    // Fills events_ without flushing; the event list below reads from it during the call.
    sendPending(true);
    clap::InputEvents in = { this,
        [](const clap::InputEvents* list) {
            return static_cast<uint32_t>(static_cast<ClapPlugin*>(list->ctx)->events_.size());
        },
        [](const clap::InputEvents* list, uint32_t i) -> const clap::EventHeader* {
            auto& events = static_cast<ClapPlugin*>(list->ctx)->events_;
            return i < events.size() ? &events[i].header : nullptr;
        } };
    clap::OutputEvents out
        = { nullptr, [](const clap::OutputEvents*, const clap::EventHeader*) { return true; } };
    clap::Process call {};
    call.steadyTime = steadyTime_;
    call.framesCount = static_cast<uint32_t>(frames);
    // A null transport tells the plug-in that it runs free, with no song position or tempo from
    // the host.
    call.transport = nullptr;
    call.audioInputs = inBuffers_.data();
    call.audioOutputs = outBuffers_.data();
    call.audioInputsCount = static_cast<uint32_t>(inBuffers_.size());
    call.audioOutputsCount = static_cast<uint32_t>(outBuffers_.size());
    call.inEvents = &in;
    call.outEvents = &out;
    inAudio_ = true;
    plugin_->process(plugin_, &call);
    inAudio_ = false;
    // The events went with this block and must not be offered again.
    events_.clear();
    steadyTime_ += frames;
    if (callbackRequested_) {
        // Cleared before the call, so that a request made from inside onMainThread is kept for the
        // next block and not lost.
        callbackRequested_ = false;
        if (plugin_->onMainThread != nullptr)
            plugin_->onMainThread(plugin_);
    }
}

// Makes a fresh instance from the module already loaded, without opening the file again. It starts
// with the plug-in's own defaults and takes over none of this instance's settings.
std::unique_ptr<host::Plugin> ClapPlugin::another(std::string& error) const
{
    auto plugin = std::make_unique<ClapPlugin>(module_, descriptor_);
    if (!plugin->create(error))
        return nullptr;
    return plugin;
}

// An empty wanted means the first plug-in in the object. On failure the local pointers go out of
// scope, which destroys the instance if there is one and unloads the object.
std::unique_ptr<host::Plugin> openFile(
    const std::string& path, const std::string& wanted, std::string& error)
{
    auto module = std::make_shared<Module>();
    if (!module->open(path, error))
        return nullptr;
    const clap::PluginDescriptor* descriptor = module->find(wanted);
    if (descriptor == nullptr) {
        error = path
            + (wanted.empty() ? ": the CLAP object offers no plug-in"
                              : ": the CLAP object offers no plug-in " + wanted);
        return nullptr;
    }
    auto plugin = std::make_unique<ClapPlugin>(module, descriptor);
    if (!plugin->create(error))
        return nullptr;
    return plugin;
}

// The .clap objects in a folder and its subfolders, in name order.
void clapFiles(const std::string& folder, std::vector<std::string>& files, int depth)
{
    // A folder that is missing or cannot be read adds nothing and is no error, as the search list
    // may well name some that do not exist.
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return;
    std::vector<std::string> names;
    // Skipping names that begin with a dot leaves out hidden entries and also "." and "..", which
    // would lead the recursion back into the same folders.
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.')
            names.emplace_back(entry->d_name);
    // Closed before descending, so no more than one folder is open at a time.
    closedir(dir);
    // readdir gives no fixed order; sorting makes the choice between two files offering the same
    // id repeatable.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        struct stat info { };
        if (stat(path.c_str(), &info) != 0)
            continue;
        // A folder whose name ends in ".clap" is not a regular file and is searched like any
        // other. The depth limit lets the search go four levels below the starting folder and also
        // ends loops made by symbolic links, which stat follows.
        if (S_ISREG(info.st_mode) && endsWith(name, ".clap"))
            files.push_back(path);
        else if (S_ISDIR(info.st_mode) && depth < 4)
            clapFiles(path, files, depth + 1);
    }
}

// The order is the order of preference: the entries of CLAP_PATH, then the user's own folder, then
// the system's.
std::vector<std::string> searchFolders()
{
    std::vector<std::string> folders;
    if (const char* list = std::getenv("CLAP_PATH")) {
        std::string all = list;
        size_t from = 0;
        // For "a::b", of size 4, the rounds take "a", then an empty part that is skipped, then
        // "b"; from becomes 5 and the loop ends. The min turns the npos of the last part into the
        // size, so that colon + 1 does not wrap to 0.
        while (from <= all.size()) {
            const size_t colon = std::min(all.find(':', from), all.size());
            if (colon > from)
                folders.push_back(all.substr(from, colon - from));
            from = colon + 1;
        }
    }
    if (const char* home = std::getenv("HOME"))
        folders.push_back(std::string(home) + "/.clap");
    folders.emplace_back("/usr/lib/clap");
    return folders;
}

// Whether the object at path offers the plug-in id, without making an instance.
bool offers(const std::string& path, const std::string& id)
{
    // The object is unloaded again on return, and openFile() loads it anew. A file that cannot be
    // opened simply counts as not offering the id, so one broken file does not stop the search.
    Module module;
    std::string ignored;
    return module.open(path, ignored) && module.find(id) != nullptr;
}

} // namespace

// Decides from the text alone, without touching the disk. Besides a ".clap" path it accepts what
// looks like a reverse-domain id: "com.example.comp" has the two dots required, while a slash, a
// colon or a ".so" ending rules a text out.
bool namesClap(const std::string& where)
{
    if (endsWith(where, ".clap"))
        return true;
    return where.find('/') == std::string::npos && !endsWith(where, ".so")
        && std::count(where.begin(), where.end(), '.') >= 2 && where.find(':') == std::string::npos;
}

// A ".clap" path is opened directly and gives its first plug-in; anything else is taken as an id
// and looked for folder by folder. The first file offering it decides the result: if making the
// instance then fails, that error is returned and the search goes no further.
std::unique_ptr<host::Plugin> openPlugin(const std::string& where, std::string& error)
{
    if (endsWith(where, ".clap"))
        return openFile(where, "", error);
    const std::vector<std::string> folders = searchFolders();
    for (const std::string& folder : folders) {
        std::vector<std::string> files;
        clapFiles(folder, files, 0);
        for (const std::string& file : files)
            if (offers(file, where))
                return openFile(file, where, error);
    }
    // Joins the folders with commas, as in "/a, /b", so that the message shows where the id was
    // looked for.
    std::string searched;
    for (const std::string& folder : folders)
        searched += (searched.empty() ? "" : ", ") + folder;
    error = "no CLAP plug-in with the id " + where + " in " + searched
        + "; give the path of its .clap file, or set CLAP_PATH to the folder that holds it";
    return nullptr;
}

} // namespace claphost
