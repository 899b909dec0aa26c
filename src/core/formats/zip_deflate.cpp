#include "core/formats/zip_deflate.h"

#include <libdeflate.h>
#include <new>
#include <zlib.h>

namespace quindrell::formats::zip {

PieceDeflater::PieceDeflater(int level) : compressor_(libdeflate_alloc_compressor(level)) {
    if (compressor_ == nullptr) throw std::bad_alloc();
}

PieceDeflater::~PieceDeflater() { libdeflate_free_compressor(compressor_); }

bool PieceDeflater::deflate(std::span<const std::uint8_t> plain, bool last, std::vector<std::uint8_t>& out) {
    out.resize(libdeflate_deflate_compress_bound(compressor_, plain.size()) + 8);
    const std::size_t n = libdeflate_deflate_compress(compressor_, plain.data(), plain.size(), out.data(), out.size());
    if (n == 0) return false;
    out.resize(n);
    if (last) return true;
    if (scratch_.size() < plain.size() + 1) scratch_.resize(plain.size() + 1);
    return leaveStreamOpen(out, scratch_);
}

bool leaveStreamOpen(std::vector<std::uint8_t>& stream, std::vector<std::uint8_t>& scratch) {
    if (scratch.empty()) scratch.resize(1u << 16);
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = stream.data();
    z.avail_in = static_cast<uInt>(stream.size());
    // Bit position of the header of the block being decoded, and of the stream's end.
    std::uint64_t lastHeader = 0;
    std::uint64_t end = 0;
    bool ok = false;
    for (;;) {
        z.next_out = scratch.data();
        z.avail_out = static_cast<uInt>(scratch.size());
        const int r = inflate(&z, Z_BLOCK);
        const std::uint64_t at = std::uint64_t{z.total_in} * 8 - static_cast<unsigned>(z.data_type & 7);
        if (r == Z_STREAM_END) break;  // ended without stopping after its final block
        if (r != Z_OK && !(r == Z_BUF_ERROR && z.avail_out == 0)) break;
        if ((z.data_type & 128) == 0) {
            if (z.avail_in == 0 && z.avail_out != 0) break;  // cut short
            continue;
        }
        // Stopped at a block boundary. After the final block (64) this is the stream's end, with
        // its padding bits still unused; otherwise the next block's header starts here.
        if ((z.data_type & 64) != 0) {
            end = at;
            ok = z.avail_in == 0;
            break;
        }
        lastHeader = at;
    }
    inflateEnd(&z);
    if (!ok) return false;
    // The last block is no longer the final one ...
    stream[lastHeader / 8] &= static_cast<std::uint8_t>(~(1u << (lastHeader % 8)));
    // ... and an empty stored block (header bits 000, padding, LEN 0, NLEN 0xFFFF) follows it.
    const unsigned used = static_cast<unsigned>(end % 8);
    if (used != 0) stream.back() &= static_cast<std::uint8_t>((1u << used) - 1);
    if (used == 0 || used > 5) stream.push_back(0);
    for (std::uint8_t b : {0x00, 0x00, 0xFF, 0xFF}) stream.push_back(b);
    return true;
}

std::uint32_t crc32Of(std::uint32_t crc, std::span<const std::uint8_t> data) {
    return libdeflate_crc32(crc, data.data(), data.size());
}

std::uint32_t crc32Join(std::uint32_t first, std::uint32_t second, std::uint64_t secondSize) {
    return static_cast<std::uint32_t>(crc32_combine64(first, second, static_cast<z_off64_t>(secondSize)));
}

}  // namespace quindrell::formats::zip
