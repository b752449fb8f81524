#include "VstHost.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace vsthost {

Module::~Module()
{
    if (handle_ != nullptr)
        dlclose(handle_);
}

Module::Module(Module&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      entry_(std::exchange(other.entry_, nullptr)),
      path_(std::move(other.path_))
{
}

Module& Module::operator=(Module&& other) noexcept
{
    if (this != &other) {
        if (handle_ != nullptr)
            dlclose(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
        entry_ = std::exchange(other.entry_, nullptr);
        path_ = std::move(other.path_);
    }
    return *this;
}

bool Module::open(const std::string& path, std::string& error)
{
    struct stat info {};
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
        error = path + ": not a loadable shared object (" + (why ? why : "unknown reason") + ")";
        return false;
    }
    void* symbol = dlsym(handle, "VSTPluginMain");
    if (symbol == nullptr) {
        dlclose(handle);
        error = path + ": no VSTPluginMain entry point; not a VST 2 plug-in";
        return false;
    }
    if (handle_ != nullptr)
        dlclose(handle_);
    handle_ = handle;
    entry_ = reinterpret_cast<EntryPoint>(symbol);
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

}  // namespace vsthost
