/*
 * Loads the plug-in's shared library once per process and drives it through the CLAP C interface
 * as a small host would. A Host creates one plug-in and calls it from two threads: the thread that
 * built the Host acts as the main thread, and an AudioThread runs processing work handed to it
 * while the caller waits. Host callbacks made on the wrong thread, and events pushed during a
 * flush, are recorded as violations for the tests to inspect and do not stop the run. The order is
 * create, activate, process, deactivate; state and events travel through small in-memory adapters.
 */
#include "ClapTestHost.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace claptest {

const char* pluginPath()
{
    const char* fromEnvironment = std::getenv("MARROWLIGHT_CLAP");
    return fromEnvironment != nullptr ? fromEnvironment : MARROWLIGHT_CLAP;
}

const clap::PluginEntry& entry()
{
    // A function-local static runs the loader once, even with several hosts. Failure aborts, since
    // no test can go on without the library, and the handle is not kept, so the library stays
    // loaded until the process ends.
    static const clap::PluginEntry* loaded = [] {
        void* handle = dlopen(pluginPath(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            std::abort();
        const auto* e = static_cast<const clap::PluginEntry*>(dlsym(handle, "clap_entry"));
        if (e == nullptr || !e->init(pluginPath()))
            std::abort();
        return e;
    }();
    return *loaded;
}

const clap::PluginFactory& pluginFactory()
{
    return *static_cast<const clap::PluginFactory*>(entry().getFactory(clap::pluginFactoryId));
}

// ---- The audio thread ----------------------------------------------------------

AudioThread::AudioThread()
{
    // The lock is taken before the thread starts, and the wait below releases it. By the time the
    // constructor returns, id_ is set, and the thread no longer touches ready, which lives on this
    // stack.
    std::unique_lock<std::mutex> lock(mutex_);
    bool ready = false;
    thread_ = std::thread([this, &ready] {
        {
            std::lock_guard<std::mutex> l(mutex_);
            id_ = pthread_self();
            ready = true;
        }
        done_.notify_all();
        std::unique_lock<std::mutex> l(mutex_);
        for (;;) {
            // The predicate also catches work or a stop posted before the thread got here, when
            // the notification itself would have been missed.
            wake_.wait(l, [this] { return work_ != nullptr || stop_; });
            if (stop_)
                return;
            (*work_)();
            // Null is the signal run() waits for. It is set only after the call, because work_
            // points at the caller's function object, which may be gone once run() returns.
            work_ = nullptr;
            done_.notify_all();
        }
    });
    done_.wait(lock, [&ready] { return ready; });
}

AudioThread::~AudioThread()
{
    {
        // The flag changes under the mutex so the sleeping thread cannot miss it. The lock must be
        // released before join(), as the thread needs it to wake and leave.
        std::lock_guard<std::mutex> l(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

// Blocks until the work is done, so the work may capture the caller's locals by reference. The
// audio thread holds the mutex while working, so work must not call run() again, and only one
// thread may call it at a time, since there is a single work_ slot.
void AudioThread::run(const std::function<void()>& work)
{
    std::unique_lock<std::mutex> lock(mutex_);
    work_ = &work;
    wake_.notify_all();
    done_.wait(lock, [this] { return work_ == nullptr; });
}

// ---- Events, streams -------------------------------------------------------------

clap::EventParamValue valueEvent(uint32_t time, clap::Id id, double value)
{
    clap::EventParamValue e {};
    e.header = { sizeof e, time, clap::coreEventSpace, clap::eventParamValue, 0 };
    e.paramId = id;
    e.cookie = nullptr;
    // In CLAP, -1 is the wildcard: the value applies to the whole plug-in and not to one note,
    // port, channel or key.
    e.noteId = -1;
    e.portIndex = -1;
    e.channel = -1;
    e.key = -1;
    e.value = value;
    return e;
}

// The returned struct points back at this list, which must outlive it. The const_cast only fits
// the ctx type; both callbacks just read. An index past the end gives null.
clap::InputEvents EventList::in() const
{
    return { const_cast<EventList*>(this),
        [](const clap::InputEvents* list) {
            return static_cast<uint32_t>(static_cast<const EventList*>(list->ctx)->events.size());
        },
        [](const clap::InputEvents* list, uint32_t i) -> const clap::EventHeader* {
            const auto& all = static_cast<const EventList*>(list->ctx)->events;
            return i < all.size() ? all[i] : nullptr;
        } };
}

// Accepts each event and keeps only the count, not the contents.
clap::OutputEvents PushedEvents::out()
{
    return { this, [](const clap::OutputEvents* list, const clap::EventHeader*) {
                ++static_cast<PushedEvents*>(list->ctx)->count;
                return true;
            } };
}

// Hands out the smallest of what is asked, what is left and chunk. With 68 bytes, readAt at 65 and
// a chunk of 5, a request for 12 gets 3, and the next gets 0, which means end of stream.
clap::InputStream Bytes::input()
{
    return { this, [](const clap::InputStream* s, void* buffer, uint64_t size) -> int64_t {
                Bytes& b = *static_cast<Bytes*>(s->ctx);
                const size_t n
                    = std::min({ static_cast<size_t>(size), b.data.size() - b.readAt, b.chunk });
                if (n > 0)
                    std::memcpy(buffer, b.data.data() + b.readAt, n);
                b.readAt += n;
                return static_cast<int64_t>(n);
            } };
}

clap::OutputStream Bytes::output()
{
    return { this, [](const clap::OutputStream* s, const void* buffer, uint64_t size) -> int64_t {
                Bytes& b = *static_cast<Bytes*>(s->ctx);
                // Taking less than offered is allowed in CLAP, so the plug-in has to offer the
                // rest again: with a chunk of 7, an offer of 68 bytes is taken 7 at a time.
                const size_t n = std::min(static_cast<size_t>(size), b.chunk);
                const auto* p = static_cast<const uint8_t*>(buffer);
                if (n > 0)
                    b.data.insert(b.data.end(), p, p + n);
                return static_cast<int64_t>(n);
            } };
}

// ---- The host ------------------------------------------------------------------------

void Host::onMain(const char* what)
{
    // Records the breach and carries on, so a test can check for an empty list at its end.
    if (pthread_equal(pthread_self(), main_) == 0)
        violations_.push_back(std::string(what) + " off the main thread");
}

void Host::onAudio(const char* what)
{
    if (!audio_.isCurrent())
        violations_.push_back(std::string(what) + " off the audio thread");
}

// The constructing thread becomes the main thread for all later checks. hostData keeps this
// address for the callbacks, so the Host must stay where it was built.
Host::Host()
    : main_(pthread_self())
{
    host_.clapVersion = clap::version;
    host_.hostData = this;
    host_.name = "Marrowlight test host";
    host_.vendor = "Varnholt";
    host_.url = "";
    host_.version = "1";
    // Requests from the plug-in are accepted and ignored; restarts and callbacks happen only if a
    // test makes them happen.
    host_.requestRestart = [](const clap::Host*) {};
    host_.requestProcess = [](const clap::Host*) {};
    host_.requestCallback = [](const clap::Host*) {};
    host_.getExtension = [](const clap::Host*, const char* id) -> const void* {
        // The tables are static and shared by all hosts, so their callbacks find the right one
        // through the clap::Host pointer they are given.
        static const clap::HostThreadCheck threadCheck = {
            [](const clap::Host* h) { return pthread_equal(pthread_self(), of(h).main_) != 0; },
            [](const clap::Host* h) { return of(h).audio_.isCurrent(); },
        };
        static const clap::HostParams params = {
            [](const clap::Host* h, uint32_t) {
                of(h).onMain("params.rescan");
                ++of(h).rescans_;
            },
            [](const clap::Host* h, clap::Id, uint32_t) { of(h).onMain("params.clear"); },
            [](const clap::Host*) {},
        };
        static const clap::HostState state
            = { [](const clap::Host* h) { of(h).onMain("state.mark_dirty"); } };
        static const clap::HostLatency latency
            = { [](const clap::Host* h) { of(h).onMain("latency.changed"); } };
        static const clap::HostPresetLoad presetLoad = {
            [](const clap::Host* h, uint32_t, const char*, const char*, int32_t, const char*) {
                of(h).onMain("preset-load.on_error");
            },
            [](const clap::Host* h, uint32_t, const char*, const char*) {
                of(h).onMain("preset-load.loaded");
                ++of(h).loaded_;
            },
        };
        if (std::strcmp(id, clap::extThreadCheck) == 0)
            return &threadCheck;
        if (std::strcmp(id, clap::extHostParams) == 0)
            return &params;
        if (std::strcmp(id, clap::extState) == 0)
            return &state;
        if (std::strcmp(id, clap::extLatency) == 0)
            return &latency;
        if (std::strcmp(id, clap::extPresetLoad) == 0)
            return &presetLoad;
        return nullptr;
    };
}

Host::~Host()
{
    if (plugin_ != nullptr) {
        // CLAP requires a plug-in to be deactivated before it is destroyed. This also covers a
        // plug-in whose init failed, as create() leaves plugin_ set.
        deactivate();
        plugin_->destroy(plugin_);
    }
}

bool Host::create(const char* id)
{
    onMain("create_plugin");
    plugin_ = pluginFactory().createPlugin(
        &pluginFactory(), &host_, id != nullptr ? id : "com.varnholt.marrowlight");
    if (plugin_ == nullptr || !plugin_->init(plugin_))
        return false;
    params_ = extension<clap::PluginParams>(clap::extParams);
    state_ = extension<clap::PluginState>(clap::extState);
    const auto* ports = extension<clap::PluginAudioPorts>(clap::extAudioPorts);
    clap::AudioPortInfo info {};
    // Only a mono or stereo main input is accepted, because processFrames has room for two channel
    // pointers.
    if (ports == nullptr || !ports->get(plugin_, 0, true, &info) || info.channelCount < 1
        || info.channelCount > 2)
        return false;
    mainChannels_ = info.channelCount;
    hasKey_ = ports->count(plugin_, true) > 1;
    return params_ != nullptr && state_ != nullptr;
}

bool Host::activate(double rate, uint32_t maxFrames)
{
    onMain("activate");
    if (!plugin_->activate(plugin_, rate, 1, maxFrames))
        return false;
    // Set before processing starts, so deactivate() still undoes the activation if startProcessing
    // fails.
    active_ = true;
    bool started = false;
    audio_.run([&] { started = plugin_->startProcessing(plugin_); });
    processing_ = started;
    return started;
}

// Undoes activate() in reverse, stopping on the audio thread first. The flags make a second call
// do nothing, so the destructor can call it at any stage.
void Host::deactivate()
{
    if (processing_)
        audio_.run([&] { plugin_->stopProcessing(plugin_); });
    processing_ = false;
    if (active_)
        plugin_->deactivate(plugin_);
    active_ = false;
}

namespace {
// Tells processFrames to call the plug-in on the current thread. It is shared by all hosts and set
// only for the length of processHere.
bool here = false;
}

int32_t Host::processHere(Stereo& in, Stereo& out, const EventList& events)
{
    here = true;
    const int32_t status = processFrames(in, out, 0, static_cast<uint32_t>(in.frames()), events);
    here = false;
    return status;
}

int32_t Host::processFrames(Stereo& in, Stereo& out, uint32_t from, uint32_t frames,
    const EventList& events, PushedEvents* pushed)
{
    // Both pointers are filled even for a mono plug-in; mainChannels_ tells it how many to use, so
    // mono uses the left one.
    float* inChannels[2] = { in.left.data() + from, in.right.data() + from };
    float* outChannels[2] = { out.left.data() + from, out.right.data() + from };
    float* keyChannels[2] = { nullptr, nullptr };
    if (key_ != nullptr) {
        keyChannels[0] = key_->left.data() + from;
        keyChannels[1] = key_->right.data() + from;
    }
    const clap::AudioBuffer inputs[2]
        = { { inChannels, nullptr, mainChannels_, 0, 0 }, { keyChannels, nullptr, 2, 0, 0 } };
    clap::AudioBuffer output = { outChannels, nullptr, mainChannels_, 0, 0 };
    const clap::InputEvents list = events.in();
    PushedEvents ignored;
    const clap::OutputEvents outEvents = pushed != nullptr ? pushed->out() : ignored.out();
    clap::Process call {};
    call.steadyTime = steady_;
    call.framesCount = frames;
    call.transport = nullptr;
    call.audioInputs = inputs;
    call.audioOutputs = &output;
    // The key input is passed only when the plug-in has the port and a test has supplied a signal;
    // otherwise the null key channels stay out of reach.
    call.audioInputsCount = hasKey_ && key_ != nullptr ? 2 : 1;
    call.audioOutputsCount = 1;
    call.inEvents = &list;
    call.outEvents = &outEvents;
    int32_t status = clap::processError;
    if (here)
        status = plugin_->process(plugin_, &call);
    else
        audio_.run([&] { status = plugin_->process(plugin_, &call); });
    steady_ += frames;
    return status;
}

int32_t Host::process(Stereo& in, Stereo& out, const EventList& events, PushedEvents* pushed)
{
    return processFrames(in, out, 0, static_cast<uint32_t>(in.frames()), events, pushed);
}

// Splits the signal into blocks, the last one shorter if needed: 1000 frames in blocks of 256 give
// 256, 256, 256 and 232. blockFrames must be above zero.
void Host::run(Stereo& in, Stereo& out, uint32_t blockFrames)
{
    const uint32_t total = static_cast<uint32_t>(in.frames());
    for (uint32_t at = 0; at < total; at += blockFrames)
        processFrames(in, out, at, std::min(blockFrames, total - at));
}

void Host::reset()
{
    audio_.run([&] { plugin_->reset(plugin_); });
}

void Host::flush(const EventList& events)
{
    const clap::InputEvents list = events.in();
    PushedEvents pushed;
    const clap::OutputEvents out = pushed.out();
    // CLAP wants flush on the audio thread while the plug-in is active and on the main thread
    // otherwise.
    if (processing_)
        audio_.run([&] { params_->flush(plugin_, &list, &out); });
    else
        params_->flush(plugin_, &list, &out);
    if (pushed.count != 0)
        violations_.push_back("flush pushed events");
}

double Host::value(clap::Id id) const
{
    // An unlikely number that shows through if getValue fails without writing.
    double v = -12345.0;
    params_->getValue(plugin_, id, &v);
    return v;
}

std::string Host::text(clap::Id id, double value) const
{
    char shown[256] = {};
    if (!params_->valueToText(plugin_, id, value, shown, sizeof shown))
        return "(refused)";
    return shown;
}

// Appends to bytes.data without clearing it, so use a fresh Bytes for each save.
bool Host::save(Bytes& bytes) const
{
    clap::OutputStream out = bytes.output();
    return state_->save(plugin_, &out);
}

// Reads on from bytes.readAt and moves it; set it back to 0 to load the same Bytes again.
bool Host::load(Bytes& bytes)
{
    clap::InputStream in = bytes.input();
    return state_->load(plugin_, &in);
}

} // namespace claptest
