#pragma once
// Files of the repair exchange: an output that appears whole or not at all, and the rule that an
// output is never one of the inputs it is made from.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quindrell::repair {

// Identity of an existing file (device and inode, following links); false when it does not exist.
bool fileIdentity(const std::string& path, std::uint64_t& device, std::uint64_t& inode);

// True when `output` names an existing file that is one of `inputs` (same device and inode).
bool isOneOfInputs(const std::string& output, const std::vector<std::string>& inputs);

// An output written under a temporary name in its own folder (create::partNameFor) and renamed to
// its name by commit(); destroyed (or committed never) it removes the temporary file. Before it
// creates one it removes the temporary outputs that killed processes left in that folder, on the
// creation job's rule. Writes are buffered; the first failure is kept and every later call does
// nothing.
class WholeOutput {
public:
    WholeOutput() = default;
    ~WholeOutput();
    WholeOutput(const WholeOutput&) = delete;
    WholeOutput& operator=(const WholeOutput&) = delete;

    // Creates the temporary file; false when it cannot be created.
    bool create(const std::string& finalPath);
    bool write(std::span<const std::uint8_t> bytes);
    bool writeZeros(std::uint64_t count);
    // Appends `length` bytes of the open file `sourceFd` from `offset` (after whatever was written
    // before it), copied inside the kernel where it can (read and write otherwise). False on a read
    // or a write failure, a source that ends early being a read failure; `readFailed` tells which.
    bool copyRange(int sourceFd, std::uint64_t offset, std::uint64_t length, bool& readFailed);
    // Hands everything written so far to the file (and its writeback), so that it can be read
    // under tempPath() while still open. False on any failure.
    bool settle();
    std::uint64_t written() const { return written_; }
    bool failed() const { return failed_; }
    // Flushes and closes the temporary file (it can then be read back under tempPath()). False on
    // any failure.
    bool close();
    const std::string& tempPath() const { return temp_; }
    // Closes (when still open) and renames over finalPath (replacing a file of that name). False on
    // any failure, the temporary file then being removed.
    bool commit();
    // Removes the temporary file (nothing when committed).
    void discard();

private:
    bool flush();
    void kickWriteback();

    int fd_ = -1;
    std::string temp_;
    std::string final_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t written_ = 0;
    std::uint64_t kicked_ = 0;  // bytes handed to the disk's writeback so far
    bool failed_ = false;
};

}  // namespace quindrell::repair
