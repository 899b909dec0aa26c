#pragma once
// Sequential inputs of the foreign-archive readers: the bytes of a file (or of memory) read front
// to back, and the same bytes seen through a gzip or bzip2 decompressor. A TAR archive inside a
// compressed file is walked through these without ever holding the decompressed data whole.
//
// read() delivers up to n bytes and 0 at the end; failed() then says whether the end was the
// data's own end or damage (a cut or corrupt stream, a read error). Every compressed stream of a
// multi-stream file (concatenated gzip members, pbzip2 output) is read in turn.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/common/byte_source.h"

namespace quindrell::formats {

class InputStream {
public:
    virtual ~InputStream() = default;
    // Up to n bytes into out; 0 at the end of the data or on damage (failed() tells which).
    virtual std::size_t read(std::uint8_t* out, std::size_t n) = 0;
    // Steps over n bytes; false when the data end first or are damaged.
    virtual bool skip(std::uint64_t n);
    // Bytes delivered or skipped so far.
    std::uint64_t position() const { return position_; }
    // Bytes of the underlying file consumed so far (for a progress bar against the file's size).
    virtual std::uint64_t consumed() const { return position_; }
    bool failed() const { return failed_; }
    const std::string& failure() const { return failure_; }
    // Reads exactly n bytes; false when fewer were there.
    bool readFully(std::uint8_t* out, std::size_t n);

protected:
    void advance(std::uint64_t n) { position_ += n; }
    void fail(std::string why) {
        if (!failed_) failure_ = std::move(why);
        failed_ = true;
    }

private:
    std::uint64_t position_ = 0;
    bool failed_ = false;
    std::string failure_;
};

// The bytes of a ByteSource from `offset` on; skip() is a seek.
class SourceStream final : public InputStream {
public:
    explicit SourceStream(common::ByteSource& source, std::uint64_t offset = 0) : source_(source), at_(offset) {}
    std::size_t read(std::uint8_t* out, std::size_t n) override;
    bool skip(std::uint64_t n) override;
    std::uint64_t consumed() const override { return at_; }

private:
    common::ByteSource& source_;
    std::uint64_t at_;
};

enum class Compression : std::uint8_t { Gzip, Bzip2 };

// Decompresses `input` (read front to back) as gzip or bzip2.
std::unique_ptr<InputStream> decompressingStream(Compression kind, std::unique_ptr<InputStream> input);

// Runs `inner` on a thread of its own, a few large chunks ahead of the reader, so that
// decompression and whatever the reader does with the bytes overlap. The thread stops when the
// stream goes.
std::unique_ptr<InputStream> readAheadStream(std::unique_ptr<InputStream> inner);

}  // namespace quindrell::formats
