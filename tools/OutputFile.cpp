#include "OutputFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

} // namespace

bool identify(const std::string& path, FileIdentity& identity)
{
    struct stat info { };
    if (stat(path.c_str(), &info) != 0)
        return false;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    return true;
}

PendingOutput::~PendingOutput()
{
    discard();
}

bool PendingOutput::checkDestination(std::string& error) const
{
    FileIdentity existing;
    if (identify(path_, existing)) {
        for (const FileIdentity& input : protected_)
            if (input.device == existing.device && input.inode == existing.inode) {
                error = path_ + ": is an input of this run; write the output to another file";
                return false;
            }
    }
    struct stat info { };
    if (!force_ && lstat(path_.c_str(), &info) == 0) {
        error = path_ + ": exists already; choose another name or add --force to replace it";
        return false;
    }
    if (lstat(path_.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        error = path_ + ": is a folder; give a file name";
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
    std::string pattern = folderOf(path_) + "/." + nameOf(path_) + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        error = path_ + ": cannot create a file in " + folderOf(path_) + " (" + std::strerror(errno)
            + ")";
        return false;
    }
    // mkostemp makes the file private; the output gets the usual permissions.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, static_cast<mode_t>(0666 & ~mask));
    fd_ = fd;
    temporary_ = name.data();
    return true;
}

bool PendingOutput::commit(std::string& error)
{
    if (fd_ < 0) {
        error = path_ + ": nothing to write";
        return false;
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
    if (!checkDestination(error)) {
        discard();
        return false;
    }
    bool renamed = force_ ? rename(temporary_.c_str(), path_.c_str()) == 0
                          : renameWithoutReplacing(temporary_.c_str(), path_.c_str());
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
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(out.fd(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = path + ": write error (" + std::strerror(errno) + ")";
            return false;
        }
        done += static_cast<size_t>(n);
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
