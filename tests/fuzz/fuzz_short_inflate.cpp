// Feeds arbitrary bytes to the quick inflater of short zlib streams. Whatever it accepts must be
// read by libdeflate (the general inflater it falls back on) as the same output; it must never
// read or write out of bounds.

#include <libdeflate.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/archive/short_inflate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte sets the room for the output (a little or up to 4 KiB).
    const std::size_t room = data[0] < 128 ? data[0] : 4096;
    // Exact-size heap buffers, so that ASan sees any access past either end.
    std::vector<std::uint8_t> in(data + 1, data + size);
    std::vector<std::uint8_t> out(room);
    const auto n = quindrell::archive::inflateShortZlib(in, out);
    if (!n) return 0;
    static libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::vector<std::uint8_t> expected(room + 1);
    std::size_t used = 0, got = 0;
    if (libdeflate_zlib_decompress_ex(d, in.data(), in.size(), expected.data(), expected.size(), &used, &got) !=
            LIBDEFLATE_SUCCESS ||
        got != *n || std::memcmp(expected.data(), out.data(), got) != 0)
        std::abort();
    return 0;
}
