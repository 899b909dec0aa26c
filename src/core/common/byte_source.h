#pragma once
// Random-access read-only input for the archive readers: a file on disk or bytes in memory.
// Every read names its offset and length and fails (returns false) instead of reading past the
// end, so a reader can check each range against size() before it trusts a field.
// It sits in common/ so that the format readers and every reader above them share it.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quindrell::common {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Fills out with the bytes at [offset, offset + out.size()); false when the range does not lie
    // inside the input or the read fails.
    virtual bool readAt(std::uint64_t offset, std::span<std::uint8_t> out) = 0;

    // True when [offset, offset + length) lies inside the input (overflow-safe).
    bool contains(std::uint64_t offset, std::uint64_t length) const {
        const std::uint64_t n = size();
        return offset <= n && length <= n - offset;
    }
    // The bytes of a range, or an empty vector with ok = false when it does not lie inside.
    std::vector<std::uint8_t> readRange(std::uint64_t offset, std::uint64_t length, bool& ok);
};

// Bytes held in memory (not copied: the span must outlive the source).
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    bool readAt(std::uint64_t offset, std::span<std::uint8_t> out) override;

private:
    std::span<const std::uint8_t> bytes_;
};

// A regular file opened for reading; closed when the object goes.
class FileSource final : public ByteSource {
public:
    // Nothing when the path names no regular file or it cannot be opened for reading; never waits
    // (a named pipe is refused before it is opened).
    static std::unique_ptr<FileSource> open(const std::string& path);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    std::uint64_t size() const override { return size_; }
    bool readAt(std::uint64_t offset, std::span<std::uint8_t> out) override;

private:
    FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    int fd_;
    std::uint64_t size_;
};

}  // namespace quindrell::common
