// Output files that appear only when they are complete. Each output is
// written to a temporary file in the folder it is going to, then renamed
// into place once everything has succeeded, so a failed or interrupted run
// leaves no truncated file behind. An existing file is replaced only when the
// caller was told to (--force), and never when it is one of the run's inputs
// (compared by device and inode, so another name for the same file is
// caught too).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace render {

// A file's identity on disk.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};

// The identity of the file at path, following symbolic links; false when
// there is none.
bool identify(const std::string& path, FileIdentity& identity);

class PendingOutput {
public:
    PendingOutput() = default;
    ~PendingOutput();
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    // Checks the destination and creates the temporary file. protectedFiles
    // are the run's inputs. Answers false with a one-line reason.
    bool create(const std::string& path, bool force,
        const std::vector<FileIdentity>& protectedFiles, std::string& error);
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    // Where the data goes until commit.
    const std::string& temporaryPath() const { return temporary_; }

    // Flushes the file to disk and renames it into place.
    bool commit(std::string& error);
    // Removes the temporary file (also done on destruction if not committed).
    void discard();

private:
    bool checkDestination(std::string& error) const;

    std::string path_;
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
