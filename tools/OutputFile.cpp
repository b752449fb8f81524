#include "OutputFile.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace render {

namespace {

std::string folderOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool renameWithoutReplacing(const char* from, const char* to)
{
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
    // File systems without RENAME_NOREPLACE: the destination was checked
    // just before, so only a file created in between is at risk.
    struct stat info { };
    if (lstat(to, &info) == 0) {
        errno = EEXIST;
        return false;
    }
    return rename(from, to) == 0;
}

// The longest name the folder takes, in bytes.
size_t longestName(const std::string& folder)
{
    errno = 0;
    long most = pathconf(folder.c_str(), _PC_NAME_MAX);
    if (most > 0)
        return static_cast<size_t>(most);
    // No limit, or none to be had (the folder is missing: creating the file
    // says so).
    return errno == 0 ? std::numeric_limits<size_t>::max() : NAME_MAX;
}

// The hidden temporary name for name in folder: ".NAME.XXXXXX", NAME cut
// short (at the start of a character) where the whole would be longer
// than the folder takes, so the temporary fits wherever the final name
// fits.
std::string temporaryPattern(const std::string& folder, const std::string& name, size_t most)
{
    const std::string suffix = ".XXXXXX";
    std::string kept = name;
    const size_t room = most > suffix.size() + 1 ? most - suffix.size() - 1 : 0;
    if (kept.size() > room) {
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(kept[cut]) & 0xC0) == 0x80)
            --cut;
        kept.resize(cut);
    }
    return folder + "/." + kept + suffix;
}

} // namespace

bool identify(const std::string& path, FileIdentity& identity)
{
    struct stat info { };
    if (stat(path.c_str(), &info) != 0)
        return false;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.name = path;
    return true;
}

bool identifyDescriptor(int fd, const std::string& name, FileIdentity& identity)
{
    struct stat info { };
    if (fstat(fd, &info) != 0)
        return false;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.name = name;
    return true;
}

std::string shownName(const std::string& name)
{
    return name == "-" ? "standard output" : name;
}

void catchStopSignals(void (*handler)(int))
{
    // Those whose default is to end the process. The ones that report a
    // fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT)
    // cannot be returned from, so they are left as they are.
    static const int stops[] = { SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2,
        SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,
#ifdef SIGPWR
        SIGPWR,
#endif
#ifdef SIGSTKFLT
        SIGSTKFLT,
#endif
    };
    struct sigaction action { };
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    auto install = [&](int signal) {
        struct sigaction was { };
        if (sigaction(signal, nullptr, &was) == 0 && was.sa_handler != SIG_IGN)
            sigaction(signal, &action, nullptr);
    };
    for (int signal : stops)
        install(signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        install(signal);
}

namespace {

constexpr int largestLinkHops = 40;

// The tool's own descriptor that a name stands for, or -1.
int ownDescriptor(const std::string& name)
{
    if (name == "-")
        return STDOUT_FILENO;
    std::string number;
    for (const std::string& prefix :
        { std::string("/dev/fd/"), std::string("/proc/self/fd/"),
            "/proc/" + std::to_string(getpid()) + "/fd/" })
        if (name.rfind(prefix, 0) == 0)
            number = name.substr(prefix.size());
    if (name == "/dev/stdout")
        number = "1";
    else if (name == "/dev/stderr")
        number = "2";
    if (number.empty() || number.size() > 6
        || number.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::atoi(number.c_str());
}

bool writeAll(int fd, const unsigned char* bytes, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool resolveDestination(const std::string& name, Destination& destination, std::string& error)
{
    destination = Destination {};
    std::string at = name;
    for (int hop = 0; hop < largestLinkHops; ++hop) {
        int own = ownDescriptor(at);
        if (own >= 0) {
            if (fcntl(own, F_GETFD) < 0) {
                error = shownName(name) + ": descriptor " + std::to_string(own)
                    + " is not open; give a file name, or open it for the tool";
                return false;
            }
            destination.kind = Destination::Kind::stream;
            destination.path = at;
            destination.descriptor = own;
            return true;
        }
        struct stat info { };
        if (lstat(at.c_str(), &info) != 0) {
            if (errno == ENOENT) {
                destination.kind = Destination::Kind::missing;
                destination.path = at;
                return true;
            }
            error = name + ": " + std::strerror(errno);
            return false;
        }
        if (S_ISLNK(info.st_mode)) {
            std::vector<char> target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 2);
            ssize_t n = readlink(at.c_str(), target.data(), target.size() - 1);
            if (n < 0) {
                error = name + ": " + std::strerror(errno);
                return false;
            }
            std::string next(target.data(), static_cast<size_t>(n));
            at = next.front() == '/' ? next : folderOf(at) + "/" + next;
            continue;
        }
        destination.path = at;
        if (S_ISREG(info.st_mode)) {
            destination.kind = Destination::Kind::regular;
            destination.mode = info.st_mode & 07777;
            destination.owner = info.st_uid;
            destination.group = info.st_gid;
        } else if (S_ISDIR(info.st_mode)) {
            destination.kind = Destination::Kind::folder;
        } else {
            destination.kind = Destination::Kind::stream;
        }
        return true;
    }
    error = name + ": too many levels of symbolic links";
    return false;
}

PendingOutput::~PendingOutput()
{
    discard();
}

bool PendingOutput::checkDestination(std::string& error)
{
    if (!resolveDestination(path_, destination_, error))
        return false;
    const std::string shown = shownName(path_);
    // What would be written over: the file the name leads to or, for one of
    // the tool's descriptors, the file it is open on (`- >>in.wav`).
    struct stat existing { };
    bool found = destination_.descriptor >= 0 ? fstat(destination_.descriptor, &existing) == 0
                                              : stat(destination_.path.c_str(), &existing) == 0;
    if (found && S_ISREG(existing.st_mode)) {
        for (const FileIdentity& input : protected_)
            if (input.device == existing.st_dev && input.inode == existing.st_ino) {
                error = shown + ": is an input of this run"
                    + (input.name == path_ ? "" : " (" + input.name + ")")
                    + "; write the output to another file";
                return false;
            }
    }
    if (destination_.kind == Destination::Kind::folder) {
        error = shown + ": is a folder; give a file name";
        return false;
    }
    // An existing name needs --force, whatever it is: a file, or a link,
    // even one that leads nowhere or to a stream. A FIFO or device named
    // itself, or one of the tool's descriptors, is written to, never
    // replaced, and needs none.
    struct stat name { };
    if (!force_ && ownDescriptor(path_) < 0 && lstat(path_.c_str(), &name) == 0
        && (S_ISREG(name.st_mode) || S_ISLNK(name.st_mode))) {
        error = shown + ": exists already; choose another name or add --force to replace it";
        return false;
    }
    return true;
}

bool PendingOutput::create(const std::string& path, bool force,
    const std::vector<FileIdentity>& protectedFiles, std::string& error)
{
    discard();
    path_ = path;
    force_ = force;
    protected_ = protectedFiles;
    if (path_.empty() || path_.back() == '/') {
        error = "'" + path_ + "': give a file name";
        return false;
    }
    if (!checkDestination(error))
        return false;
    const std::string shown = shownName(path_);
    if (streamed()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
        std::string pattern = folder + "/.marrowlight-render.XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        int fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) {
            error = shown + ": cannot create a temporary file in " + folder + " ("
                + std::strerror(errno) + "); set TMPDIR to a writable folder";
            return false;
        }
        // Unnamed from the start: nothing is left behind, whatever happens.
        unlink(name.data());
        fd_ = fd;
        return true;
    }
    const std::string& target = destination_.path;
    const std::string folder = folderOf(target);
    std::string pattern = temporaryPattern(folder, nameOf(target), longestName(folder));
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        error = shown + ": cannot create a file in " + folder + " (" + std::strerror(errno) + ")";
        return false;
    }
    // mkostemp makes the file private. A file that is replaced keeps its
    // permissions (and, where the tool may set them, its owner); a new one
    // gets the usual ones.
    if (destination_.kind == Destination::Kind::regular) {
        if (geteuid() == 0)
            (void)fchown(fd, destination_.owner, destination_.group);
        fchmod(fd, destination_.mode);
    } else {
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, static_cast<mode_t>(0666 & ~mask));
    }
    fd_ = fd;
    temporary_ = name.data();
    return true;
}

bool PendingOutput::copyToStream(std::string& error)
{
    int out = destination_.descriptor;
    if (out < 0) {
        // A FIFO's reader may come later: this waits for it, as a shell does.
        out = ::open(destination_.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (out < 0) {
            error = shownName(path_) + ": cannot write to it (" + std::string(std::strerror(errno))
                + ")";
            return false;
        }
    }
    bool ok = lseek(fd_, 0, SEEK_SET) == 0;
    unsigned char buffer[65536];
    while (ok) {
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = writeAll(out, buffer, static_cast<size_t>(n));
    }
    int writeError = errno;
    if (out != destination_.descriptor && ::close(out) != 0 && ok) {
        ok = false;
        writeError = errno;
    }
    if (!ok)
        error = shownName(path_) + ": write error (" + std::strerror(writeError) + ")";
    return ok;
}

bool PendingOutput::commit(std::string& error)
{
    if (fd_ < 0) {
        error = shownName(path_) + ": nothing to write";
        return false;
    }
    if (streamed()) {
        bool copied = copyToStream(error);
        discard();
        return copied;
    }
    bool synced = fsync(fd_) == 0;
    int syncError = errno;
    bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (!synced || !closed) {
        error = path_ + ": could not write the file to disk ("
            + std::strerror(synced ? errno : syncError) + ")";
        discard();
        return false;
    }
    // The run may have taken a while: check again just before the rename.
    std::string target = destination_.path;
    if (!checkDestination(error) || destination_.path != target || streamed()) {
        if (error.empty())
            error = shownName(path_) + ": changed during the run; nothing was written";
        discard();
        return false;
    }
    bool renamed = force_ ? rename(temporary_.c_str(), target.c_str()) == 0
                          : renameWithoutReplacing(temporary_.c_str(), target.c_str());
    if (!renamed) {
        error = path_ + ": could not put the file in place (" + std::strerror(errno) + ")";
        discard();
        return false;
    }
    temporary_.clear();
    return true;
}

void PendingOutput::discard()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());
        temporary_.clear();
    }
}

bool writeWholeFile(const std::string& path, const std::vector<unsigned char>& bytes, bool force,
    const std::vector<FileIdentity>& protectedFiles, std::string& error)
{
    PendingOutput out;
    if (!out.create(path, force, protectedFiles, error))
        return false;
    if (!writeAll(out.fd(), bytes.data(), bytes.size())) {
        error = shownName(path) + ": write error (" + std::strerror(errno) + ")";
        return false;
    }
    return out.commit(error);
}

bool readWholeFile(
    const std::string& path, size_t maxBytes, std::vector<unsigned char>& bytes, std::string& error)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat info { };
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        error = path + ": not a regular file";
        return false;
    }
    bytes.clear();
    unsigned char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = path + ": read error (" + std::strerror(errno) + ")";
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        if (bytes.size() + static_cast<size_t>(n) > maxBytes) {
            error = path + ": larger than " + std::to_string(maxBytes) + " bytes; not a preset";
            ::close(fd);
            return false;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    return true;
}

} // namespace render
