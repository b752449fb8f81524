// Our own CLAP host for the tests: loads the built Marrowlight.clap through
// dlopen and drives an instance as the interface's threading rules say. The
// thread that made the instance is the main thread; every audio-thread call
// (start and stop processing, reset, process, flush while processing) runs
// on a second thread of the host's own. Each call the host makes and each
// call the plug-in makes back into the host is checked against the thread
// the interface gives it, and a call on the wrong one is recorded as a
// violation (violations() is empty in every test that ends well).
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ClapABI.h"
#include "TestHost.h"

namespace claptest {

using testhost::Stereo;

const char* pluginPath();
const clap::PluginEntry& entry();
const clap::PluginFactory& pluginFactory();

// The three plug-ins' ids, in the factory's order.
inline constexpr const char* stereoId = "com.varnholt.marrowlight";
inline constexpr const char* monoId = "com.varnholt.marrowlight-mono";
inline constexpr const char* sidechainId = "com.varnholt.marrowlight-sc";

// A thread that runs what it is given, one call at a time, and waits for it.
class AudioThread {
public:
    AudioThread();
    ~AudioThread();
    AudioThread(const AudioThread&) = delete;
    AudioThread& operator=(const AudioThread&) = delete;
    void run(const std::function<void()>& work);
    bool isCurrent() const { return pthread_equal(pthread_self(), id_) != 0; }

private:
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::function<void()>* work_ = nullptr;
    bool stop_ = false;
    pthread_t id_ {};
    std::thread thread_;
};

// A parameter value event as a host sends it.
clap::EventParamValue valueEvent(uint32_t time, clap::Id id, double value);

// The host's event list over a vector of events of any kind.
struct EventList {
    std::vector<const clap::EventHeader*> events;
    clap::InputEvents in() const;
};

// Counts what the plug-in pushes (it should push nothing: the readings are
// never sent as automation).
struct PushedEvents {
    int count = 0;
    clap::OutputEvents out();
};

// A byte stream that moves at most `chunk` bytes per call.
struct Bytes {
    std::vector<uint8_t> data;
    size_t readAt = 0;
    size_t chunk = ~size_t { 0 };
    clap::InputStream input();
    clap::OutputStream output();
};

class Host {
public:
    Host();
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Creates and initialises the instance (Marrowlight's unless another
    // id is given); false if the factory refused. Its main ports' channel
    // count (Stereo's left only for one) and whether it has a key input
    // are read from its audio ports.
    bool create(const char* id = nullptr);
    // The key process() hands a plug-in with a key input, at the frames of
    // the input; none (the port's buffer left out) when null.
    void setKey(Stereo* key) { key_ = key; }
    const clap::Plugin* plugin() const { return plugin_; }
    template <class T> const T* extension(const char* id) const
    {
        return static_cast<const T*>(plugin_->getExtension(plugin_, id));
    }
    const clap::PluginParams& params() const { return *params_; }
    // After the test destroyed the instance itself.
    void forget() { plugin_ = nullptr; }

    bool activate(double rate, uint32_t maxFrames = 4096);
    void deactivate();
    // Audio thread. Processes frames of in into out (the same buffers for in-place).
    int32_t process(
        Stereo& in, Stereo& out, const EventList& events = {}, PushedEvents* pushed = nullptr);
    // frames of in from frame `from` on, into out at the same place.
    int32_t processFrames(Stereo& in, Stereo& out, uint32_t from, uint32_t frames,
        const EventList& events = {}, PushedEvents* pushed = nullptr);
    // The same on the calling thread, for counting what process() calls:
    // handing a call to the audio thread takes a lock of the host's own.
    int32_t processHere(Stereo& in, Stereo& out, const EventList& events = {});
    // The whole of in in blocks of blockFrames.
    void run(Stereo& in, Stereo& out, uint32_t blockFrames);
    void reset();
    // Audio thread while processing, else main thread.
    void flush(const EventList& events);

    double value(clap::Id id) const;
    std::string text(clap::Id id, double value) const;
    bool save(Bytes& bytes) const;
    bool load(Bytes& bytes);

    // Calls the host received from the plug-in.
    int rescans() const { return rescans_; }
    int presetsLoaded() const { return loaded_; }
    const std::vector<std::string>& violations() const { return violations_; }

    static Host& of(const clap::Host* host) { return *static_cast<Host*>(host->hostData); }
    void onMain(const char* what);
    void onAudio(const char* what);

private:
    clap::Host host_ {};
    const clap::Plugin* plugin_ = nullptr;
    const clap::PluginParams* params_ = nullptr;
    const clap::PluginState* state_ = nullptr;
    uint32_t mainChannels_ = 2;
    bool hasKey_ = false;
    Stereo* key_ = nullptr;
    pthread_t main_;
    AudioThread audio_;
    bool active_ = false;
    bool processing_ = false;
    int64_t steady_ = 0;
    int rescans_ = 0;
    int loaded_ = 0;
    std::vector<std::string> violations_;
};

} // namespace claptest
