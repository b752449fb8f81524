// Output files that appear only when they are complete. Each output is
// written to a temporary file in the folder it is going to, then renamed
// into place once everything has succeeded, so a failed or interrupted run
// leaves no truncated file behind. A name that is a symbolic link is written
// through to what it leads to; FIFOs and devices get the finished data
// directly and are never replaced. An existing name (a file, or a link, even
// one that leads nowhere) is written only when the caller was told to
// (--force), and never when it leads to one of the run's inputs (compared by
// device and inode, so another name for the same file, or a standard output
// open on it, is caught too).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace render {

// A file's identity on disk, and the name it was given by.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;
};

// The identity of the file at path, following symbolic links; false when
// there is none.
bool identify(const std::string& path, FileIdentity& identity);
// The identity of the file a descriptor is open on, named name.
bool identifyDescriptor(int fd, const std::string& name, FileIdentity& identity);

// An output name as messages show it: "standard output" for "-".
std::string shownName(const std::string& name);

// Lets handler see every signal that would end the tool and that a handler
// can return from, so a stopped run can clean up before it exits. SIGPIPE
// stays as it is (the tool ignores it, so a closed pipe is a write error),
// and so does a signal that was ignored when the tool started (nohup's
// SIGHUP, SIGINT and SIGQUIT in a background job).
void catchStopSignals(void (*handler)(int));

// Where an output name leads, symbolic links followed: a regular file (or
// nothing yet) that is written through a temporary file and a rename, or a
// stream (a FIFO, a device, the tool's standard output) that is written to
// directly.
struct Destination {
    enum class Kind { missing, regular, folder, stream };
    Kind kind = Kind::missing;
    std::string path; // the name after every link; for a stream, what to open
    int descriptor = -1; // a stream that is one of the tool's descriptors
    mode_t mode = 0; // an existing regular file's permissions
    uid_t owner = 0;
    gid_t group = 0;
};

// Follows name's symbolic links to what they lead to. "/dev/stdout",
// "/dev/fd/N" and "/proc/self/fd/N" name the tool's own descriptors, and "-"
// its standard output. Answers false with a reason for a loop of links, a
// descriptor that is not open or a name that cannot be looked up.
bool resolveDestination(const std::string& name, Destination& destination, std::string& error);

class PendingOutput {
public:
    PendingOutput() = default;
    ~PendingOutput();
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    // Checks the destination and creates the temporary file: beside the
    // file that a symbolic link leads to, keeping an existing file's mode,
    // or, for a stream, an unnamed one in $TMPDIR whose contents go to the
    // stream on commit, so a failed run sends nothing. The temporary name
    // is hidden and in the same folder, shortened to fit where the final
    // name fits. protectedFiles are the run's inputs. Answers false with a
    // one-line reason.
    bool create(const std::string& path, bool force,
        const std::vector<FileIdentity>& protectedFiles, std::string& error);
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    bool streamed() const { return destination_.kind == Destination::Kind::stream; }

    // Flushes the file to disk and renames it into place, or copies it to
    // the stream.
    bool commit(std::string& error);
    // Removes the temporary file (also done on destruction if not committed).
    void discard();

private:
    bool checkDestination(std::string& error);
    bool copyToStream(std::string& error);

    std::string path_;
    Destination destination_;
    std::string temporary_;
    int fd_ = -1;
    bool force_ = false;
    std::vector<FileIdentity> protected_;
};

// Writes bytes to path through a PendingOutput.
bool writeWholeFile(const std::string& path, const std::vector<unsigned char>& bytes, bool force,
    const std::vector<FileIdentity>& protectedFiles, std::string& error);

// Reads a whole (small) file; refuses files above maxBytes.
bool readWholeFile(const std::string& path, size_t maxBytes, std::vector<unsigned char>& bytes,
    std::string& error);

} // namespace render
