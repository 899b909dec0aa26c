/*
 * Byte streams that are stacked on one another: one reads a byte source, two decompress gzip or
 * bzip2 data pulled from the stream below, and one runs the stream below it on a thread of its
 * own. Each owns the stream under it, and data move only when the layer above calls read(). A read
 * of 0 bytes for n > 0 means the end or a failure, which failed() tells apart. Failures are handed
 * upwards with their text, and bytes decoded before corrupt or cut data are still delivered.
 */
#include "core/formats/input_stream.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/common/thread_priority.h"

namespace quindrell::formats {

// For streams that cannot jump: the bytes are read and thrown away, so a decompressor still
// decodes all it skips. False means that the stream ended or failed before n bytes.
bool InputStream::skip(std::uint64_t n) {
    std::uint8_t scratch[64 * 1024];
    while (n > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof scratch));
        const std::size_t got = read(scratch, want);
        if (got == 0) return false;
        n -= got;
    }
    return true;
}

// read() may return less than asked for, so this goes on until n bytes are there. On false, out
// may already hold the first part of them.
bool InputStream::readFully(std::uint8_t* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const std::size_t got = read(out + done, n - done);
        if (got == 0) return false;
        done += got;
    }
    return true;
}

std::size_t SourceStream::read(std::uint8_t* out, std::size_t n) {
    const std::uint64_t size = source_.size();
    if (at_ >= size || n == 0) return 0;
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, size - at_));
    if (!source_.readAt(at_, {out, take})) {
        fail("read error");
        return 0;
    }
    at_ += take;
    advance(take);
    return take;
}

// Moves the position without touching the data, so a bad spot in the skipped range goes unnoticed
// here.
bool SourceStream::skip(std::uint64_t n) {
    const std::uint64_t size = source_.size();
    // Comparing n with what is left avoids the overflow that at_ + n could have with a huge n from
    // an archive header. At 900 of 1000 bytes, skip(200) advances by the 100 that remain, stops at
    // the end and returns false.
    if (at_ > size || n > size - at_) {
        advance(size - std::min(at_, size));
        at_ = size;
        return false;
    }
    at_ += n;
    advance(n);
    return true;
}

namespace {

constexpr std::size_t kInChunk = 256 * 1024;

// Compressed input, refilled from the stream below in large chunks.
struct InputBuffer {
    std::unique_ptr<InputStream> input;
    // One byte more than a read asks for: room to put a byte back in front (startsMember).
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kInChunk + 1);
    // The bytes from begin up to end have been read from the input but not yet used by the
    // decompressor.
    std::size_t begin = 0, end = 0;
    bool atEnd = false;

    std::size_t available() const { return end - begin; }
    // Refills when empty; false when the input has ended.
    bool fill() {
        // Refilling while bytes are left would overwrite them. Once the input has returned 0,
        // atEnd keeps it from being asked again.
        if (begin < end) return true;
        if (atEnd) return false;
        begin = 0;
        end = input->read(bytes.data(), kInChunk);
        if (end == 0) atEnd = true;
        return end > 0;
    }
};

class GzipStream final : public InputStream {
public:
    explicit GzipStream(std::unique_ptr<InputStream> input) {
        in_.input = std::move(input);
        std::memset(&z_, 0, sizeof z_);
        // 15 is the largest window and the added 16 makes zlib expect the gzip header and trailer,
        // so it also checks each member's CRC and length. The zeroed structure selects zlib's own
        // memory functions.
        ok_ = inflateInit2(&z_, 15 + 16) == Z_OK;
        if (!ok_) fail("out of memory");
    }
    ~GzipStream() override {
        if (ok_) inflateEnd(&z_);
    }
    // Counts compressed bytes the decompressor has used, not those merely buffered: with 262144
    // read from below and 62144 still waiting, the answer is 200000.
    std::uint64_t consumed() const override { return in_.input->consumed() - in_.available(); }

    std::size_t read(std::uint8_t* out, std::size_t n) override {
        if (!ok_ || done_ || n == 0) return 0;
        // avail_out is a 32-bit field, so a larger request is cut to 1 GiB and the caller gets a
        // short read.
        n = std::min<std::size_t>(n, 1u << 30);
        z_.next_out = out;
        z_.avail_out = static_cast<uInt>(n);
        while (z_.avail_out > 0) {
            if (memberEnded_) {
                // Another member may follow; anything else after a member ends the data (as gzip
                // does with trailing zeros or garbage).
                if (!in_.fill()) {
                    if (in_.input->failed()) fail(in_.input->failure());
                    done_ = true;
                    break;
                }
                if (!startsMember()) {
                    done_ = true;
                    break;
                }
                // The reset leaves next_out and avail_out alone, so the next member's data follow
                // directly in the caller's buffer.
                inflateReset(&z_);
                memberEnded_ = false;
            }
            // Running out of input inside a member is an error, unlike at the border between two
            // members above.
            if (!in_.fill()) {
                fail(in_.input->failed() ? in_.input->failure() : "the compressed data end early");
                done_ = true;
                break;
            }
            z_.next_in = in_.bytes.data() + in_.begin;
            z_.avail_in = static_cast<uInt>(in_.available());
            const int rc = inflate(&z_, Z_NO_FLUSH);
            // inflate() may stop before the end of the buffer, as when a member ends or the output
            // is full. The avail_in bytes it left are the last ones, so begin goes to the first of
            // them.
            in_.begin = in_.end - z_.avail_in;
            if (rc == Z_STREAM_END) {
                // Z_BUF_ERROR only says that no progress was possible this time, so it is not
                // treated as corruption.
                memberEnded_ = true;
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                fail(z_.msg ? z_.msg : "corrupt compressed data");
                done_ = true;
                break;
            }
        }
        // After a failure this still counts what was decoded before it. The next call returns 0
        // because done_ is set.
        const std::size_t got = n - z_.avail_out;
        advance(got);
        return got;
    }

private:
    // The next bytes begin a gzip member (its two magic bytes; one byte left at the very end does not).
    bool startsMember() {
        if (in_.available() >= 2) return in_.bytes[in_.begin] == 0x1f && in_.bytes[in_.begin + 1] == 0x8b;
        if (in_.bytes[in_.begin] != 0x1f) return false;
        // The magic is cut between two chunks: keep the byte, read on.
        const std::uint8_t first = in_.bytes[in_.begin];
        // Marking the buffer as used up is what makes fill() read again, and that read overwrites
        // the byte saved in first.
        in_.begin = in_.end;
        if (!in_.fill()) return false;
        if (in_.bytes[in_.begin] != 0x8b) return false;
        // Put the first byte back in front (there is always room: begin is 0 after a refill).
        std::memmove(in_.bytes.data() + 1, in_.bytes.data(), in_.end);
        in_.bytes[0] = first;
        // A full refill of 262144 bytes grows to 262145 here, exactly the size of the vector.
        ++in_.end;
        return true;
    }

    InputBuffer in_;
    z_stream z_;
    bool ok_ = false;
    bool done_ = false;
    bool memberEnded_ = false;
};

class Bzip2Stream final : public InputStream {
public:
    explicit Bzip2Stream(std::unique_ptr<InputStream> input) {
        in_.input = std::move(input);
        init();
    }
    ~Bzip2Stream() override {
        if (ok_) BZ2_bzDecompressEnd(&b_);
    }
    std::uint64_t consumed() const override { return in_.input->consumed() - in_.available(); }

    std::size_t read(std::uint8_t* out, std::size_t n) override {
        if (!ok_ || done_ || n == 0) return 0;
        n = std::min<std::size_t>(n, 1u << 30);
        b_.next_out = reinterpret_cast<char*>(out);
        b_.avail_out = static_cast<unsigned>(n);
        while (b_.avail_out > 0) {
            if (streamEnded_) {
                if (!in_.fill()) {
                    if (in_.input->failed()) fail(in_.input->failure());
                    done_ = true;
                    break;
                }
                // Another stream follows only when it starts with "BZh".
                if (in_.bytes[in_.begin] != 'B') {
                    done_ = true;
                    break;
                }
                // bzlib has no reset call, so the decoder is closed and opened again. init()
                // clears the whole structure, and without these two copies the place in the
                // caller's buffer would be lost.
                char* const nextOut = b_.next_out;
                const unsigned availOut = b_.avail_out;
                BZ2_bzDecompressEnd(&b_);
                // The decoder is closed now; should init() fail, the destructor must not close it
                // a second time.
                ok_ = false;
                if (!init()) break;
                b_.next_out = nextOut;
                b_.avail_out = availOut;
                streamEnded_ = false;
            }
            if (!in_.fill()) {
                fail(in_.input->failed() ? in_.input->failure() : "the compressed data end early");
                done_ = true;
                break;
            }
            b_.next_in = reinterpret_cast<char*>(in_.bytes.data() + in_.begin);
            b_.avail_in = static_cast<unsigned>(in_.available());
            const int rc = BZ2_bzDecompress(&b_);
            in_.begin = in_.end - b_.avail_in;
            if (rc == BZ_STREAM_END) {
                streamEnded_ = true;
            } else if (rc != BZ_OK) {
                fail("corrupt compressed data");
                done_ = true;
                break;
            }
        }
        // After a failed init() avail_out is 0 from the clearing, and n - avail_out would claim a
        // full buffer. The call reports 0 bytes instead.
        const std::size_t got = ok_ ? n - b_.avail_out : 0;
        advance(got);
        return got;
    }

private:
    bool init() {
        std::memset(&b_, 0, sizeof b_);
        ok_ = BZ2_bzDecompressInit(&b_, 0, 0) == BZ_OK;
        if (!ok_) {
            fail("out of memory");
            done_ = true;
        }
        return ok_;
    }

    InputBuffer in_;
    bz_stream b_;
    bool ok_ = false;
    bool done_ = false;
    bool streamEnded_ = false;
};

// Decompresses ahead of the reader, with one producer thread and one reading thread. Up to four
// chunks of 1 MiB wait in full_, besides the one being filled and the one being read. m_ guards
// the queues, the flags and consumed_; current_ and at_ belong to the reading thread alone, and
// inner_ to the producer once it runs.
class ReadAhead final : public InputStream {
public:
    explicit ReadAhead(std::unique_ptr<InputStream> inner) : inner_(std::move(inner)) {
        // The thread follows the priority of the job that reads, if any.
        thread_ = std::jthread([this, job = common::ThreadPriorityGroup::current()](std::stop_token st) {
            const auto member = common::ThreadPriorityGroup::follow(job);
            produce(st);
        });
    }
    ~ReadAhead() override {
        {
            std::lock_guard l(m_);
            // A stop request alone does not wake a wait on a plain condition_variable, hence this
            // flag. It is set under the lock so that the producer cannot miss it between its test
            // and its wait. The join then lasts until the chunk in work is finished.
            stop_ = true;
        }
        cv_.notify_all();
        thread_.request_stop();
        thread_.join();
    }
    // Returns the count stored with the last finished chunk, since inner_ is in use by the other
    // thread. It therefore runs ahead of the bytes that read() has handed out.
    std::uint64_t consumed() const override {
        std::lock_guard l(m_);
        return consumed_;
    }

    std::size_t read(std::uint8_t* out, std::size_t n) override {
        std::size_t got = 0;
        while (got < n) {
            if (current_.empty() || at_ == current_.size()) {
                // Must come before the lock below, because recycle() locks m_ itself and the mutex
                // is not recursive.
                if (!current_.empty()) recycle(std::move(current_));
                current_.clear();
                at_ = 0;
                std::unique_lock l(m_);
                cv_.wait(l, [&] { return !full_.empty() || ended_; });
                // Chunks still queued are delivered before the end or a failure is reported, so
                // good data ahead of the damage are not lost.
                if (full_.empty()) {
                    if (innerFailed_) fail(innerFailure_);
                    break;
                }
                current_ = std::move(full_.front());
                full_.pop_front();
                l.unlock();
                // Wakes the producer, which may be waiting for the queue to drop below four
                // chunks.
                cv_.notify_all();
            }
            const std::size_t take = std::min(n - got, current_.size() - at_);
            std::memcpy(out + got, current_.data() + at_, take);
            at_ += take;
            got += take;
        }
        advance(got);
        return got;
    }

private:
    static constexpr std::size_t kChunk = 1024 * 1024;
    static constexpr std::size_t kAhead = 4;

    void recycle(std::vector<std::uint8_t> chunk) {
        std::lock_guard l(m_);
        if (spare_.size() < kAhead) spare_.push_back(std::move(chunk));
    }

    void produce(std::stop_token st) {
        for (;;) {
            std::vector<std::uint8_t> chunk;
            {
                std::unique_lock l(m_);
                cv_.wait(l, [&] { return full_.size() < kAhead || stop_; });
                if (stop_ || st.stop_requested()) return;
                if (!spare_.empty()) {
                    chunk = std::move(spare_.back());
                    spare_.pop_back();
                }
            }
            // A reused chunk normally has its full size already, so this costs nothing; only a new
            // one is allocated and zeroed.
            chunk.resize(kChunk);
            std::size_t got = 0;
            // The inner stream may return short reads, so the chunk is filled until it is full or
            // a read gives 0. Only then does a short chunk mean the end.
            while (got < kChunk) {
                const std::size_t r = inner_->read(chunk.data() + got, kChunk - got);
                if (r == 0) break;
                got += r;
            }
            chunk.resize(got);
            std::lock_guard l(m_);
            consumed_ = inner_->consumed();
            if (got > 0) full_.push_back(std::move(chunk));
            // With 2.5 MiB of data the third chunk is half full and ends the run. With exactly 3
            // MiB a fourth pass gets 0 bytes, queues nothing and sets ended_.
            if (got < kChunk) {
                ended_ = true;
                innerFailed_ = inner_->failed();
                innerFailure_ = inner_->failure();
                cv_.notify_all();
                return;
            }
            cv_.notify_all();
        }
    }

    std::unique_ptr<InputStream> inner_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::vector<std::uint8_t>> full_;
    std::vector<std::vector<std::uint8_t>> spare_;
    std::vector<std::uint8_t> current_;
    std::size_t at_ = 0;
    bool ended_ = false;
    bool stop_ = false;
    bool innerFailed_ = false;
    std::string innerFailure_;
    std::uint64_t consumed_ = 0;
    // Started in the constructor's body, when all the members it uses exist.
    std::jthread thread_;
};

}  // namespace

std::unique_ptr<InputStream> decompressingStream(Compression kind, std::unique_ptr<InputStream> input) {
    if (kind == Compression::Gzip) return std::make_unique<GzipStream>(std::move(input));
    return std::make_unique<Bzip2Stream>(std::move(input));
}

std::unique_ptr<InputStream> readAheadStream(std::unique_ptr<InputStream> inner) {
    return std::make_unique<ReadAhead>(std::move(inner));
}

}  // namespace quindrell::formats
