#pragma once
// Deflate of one piece of a file for the ZIP writer. Pieces of one file are deflated independently
// (on several threads) and their streams are laid end to end: every piece but the last is left
// open, so the joined bytes form one raw deflate stream that any inflater reads as a whole.

#include <cstdint>
#include <span>
#include <vector>

struct libdeflate_compressor;

namespace quindrell::formats::zip {

class PieceDeflater {
public:
    explicit PieceDeflater(int level);  // libdeflate level, 1 to 12
    ~PieceDeflater();
    PieceDeflater(const PieceDeflater&) = delete;
    PieceDeflater& operator=(const PieceDeflater&) = delete;

    // Replaces `out` with the raw deflate stream of `plain`. When `last` is false the stream is left
    // open: its final-block bit is cleared and an empty stored block brings it to a byte boundary.
    // False when the library failed (out of memory).
    bool deflate(std::span<const std::uint8_t> plain, bool last, std::vector<std::uint8_t>& out);

private:
    libdeflate_compressor* compressor_;
    std::vector<std::uint8_t> scratch_;
};

// Leaves a complete raw deflate stream open (see above); false when it is not a valid stream.
bool leaveStreamOpen(std::vector<std::uint8_t>& stream, std::vector<std::uint8_t>& scratch);

// CRC-32 (the ZIP one) of `data` continuing from `crc` (0 to start), and of two pieces joined.
std::uint32_t crc32Of(std::uint32_t crc, std::span<const std::uint8_t> data);
std::uint32_t crc32Join(std::uint32_t first, std::uint32_t second, std::uint64_t secondSize);

}  // namespace quindrell::formats::zip
