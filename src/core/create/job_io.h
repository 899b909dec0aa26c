#pragma once
// The files that an archive-creation job reads and writes, behind small interfaces so that tests can
// inject a full disk, a failing write or an input that changes under the job.
//
// Errors are errno values (0 = success). Writes are positional so that a write that failed (for
// instance on a full disk) can be repeated at the same offset once the user has made room.

#include <cerrno>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace quindrell::create {

// An output file open for writing (and reading back).
class OutputFile {
public:
    virtual ~OutputFile() = default;
    // Writes all of `data` at `offset`; returns 0, or the errno of the failure (ENOSPC: disk full).
    virtual int writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) = 0;
    // Flushes to the device and closes; returns 0 or an errno. Further writes are not allowed.
    virtual int close() = 0;
    // Cuts the file to `size` bytes; returns 0 or an errno.
    virtual int truncate(std::uint64_t /*size*/) { return ENOSYS; }
    // Reads back up to out.size() bytes written at `offset`; returns the number read (less only at
    // the end of the file) or -errno.
    virtual std::int64_t readAt(std::uint64_t /*offset*/, std::span<std::uint8_t> /*out*/) { return -ENOSYS; }
};

// An input file open for reading.
class InputFile {
public:
    virtual ~InputFile() = default;
    // Reads up to out.size() bytes at `offset`; returns the number read (less only at the end of
    // the file) or -errno.
    virtual std::int64_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
    // Reads at least `least` bytes at `offset` (fewer only at the end of the file) and up to
    // out.size() as far as the reads that bring them give them; returns the number read or -errno.
    // The machine's files stop at the first read that brings `least` or more, so that a read of a
    // file's last bytes and of one past them needs no second read to find the end; by default
    // this is readAt.
    virtual std::int64_t readAtLeast(std::uint64_t offset, std::span<std::uint8_t> out, std::size_t least) {
        (void)least;
        return readAt(offset, out);
    }
};

struct InputInfo {
    std::int64_t size = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// The table pass looks at the listed files from several threads at once: probeInput, openInput and
// identify must be safe to call concurrently.
class JobFiles {
public:
    virtual ~JobFiles() = default;
    // Creates a new file that must not exist yet (exclusive create, mode 0644 less the umask), open
    // for writing and reading back.
    // Returns nothing and sets *error on failure.
    virtual std::unique_ptr<OutputFile> createNew(const std::string& path, int* error) = 0;
    // Opens a regular file for reading (other programs may keep reading and writing it) and gives
    // its size and identity. Returns nothing and sets *error on failure; a path that is not a
    // regular file fails with EINVAL.
    virtual std::unique_ptr<InputFile> openInput(const std::string& path, InputInfo* info,
                                                 int* error) = 0;
    // Identity of an existing file (follows links); false when it does not exist.
    virtual bool identify(const std::string& path, std::uint64_t* device, std::uint64_t* inode) = 0;

    // What the table pass asks of a listed file: that it is a regular file this process may read,
    // with its size and identity. False (with *error) where openInput would fail. The machine's
    // files answer from the file's status and access rights without opening it, so that a file
    // is opened once, by the worker that reads it; by default the file is opened and closed.
    virtual bool probeInput(const std::string& path, InputInfo* info, int* error) {
        return openInput(path, info, error) != nullptr;
    }
    // Opens for reading a file that probeInput has seen as a regular file of `listedSize` bytes.
    // The machine's files skip the status call for a file of one chunk or less (a file replaced
    // meanwhile by something else fails at its read, or gives at most that many bytes); by
    // default this is openInput.
    virtual std::unique_ptr<InputFile> openProbed(const std::string& path, std::int64_t listedSize,
                                                  int* error) {
        (void)listedSize;
        InputInfo info;
        return openInput(path, &info, error);
    }
};

// The real files of this machine.
JobFiles& systemJobFiles();

// The folder an output goes into, absolute where it can be made so (where free space is looked at
// and leftovers are cleaned up).
std::string outputFolderOf(const std::string& outputName);

// Creates the temporary output of `finalName` under the first part name of this process that no
// file has yet (common::partNameFor, attempts 0, 1, ...). Gives the file and its name in *temp, or
// nothing with the error of the last try in *error (ENAMETOOLONG at once when the final name cannot
// exist).
std::unique_ptr<OutputFile> createPart(JobFiles& files, const std::string& finalName, std::string* temp,
                                       int* error);

}  // namespace quindrell::create
