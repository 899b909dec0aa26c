#include "core/crypto/hash.h"

#include <array>
#include <istream>

namespace quindrell::crypto {

void TDCP_hash::throwNotInitialized() { throw EDCP_hash("Hash not initialized"); }

void TDCP_hash::UpdateStream(std::istream& stream, std::uint64_t size) {
    constexpr std::size_t kChunk = 8192;
    std::array<char, kChunk> buffer;
    while (size > 0) {
        const auto want = static_cast<std::streamsize>(size < kChunk ? size : kChunk);
        stream.read(buffer.data(), want);
        const std::streamsize got = stream.gcount();
        Update(buffer.data(), static_cast<std::size_t>(got));
        // A short read means the stream has ended or failed; further reads would feed nothing.
        if (got < want) break;
        size -= static_cast<std::uint64_t>(got);
    }
}

void TDCP_hash::UpdateStr(std::string_view text) { Update(text.data(), text.size()); }

}  // namespace quindrell::crypto
