// The quick inflater of short zlib streams against inflaters written elsewhere: whatever it
// accepts must be exactly what libdeflate (the general inflater it falls back on) reads from the
// same bytes, and a valid stream must come back as the input that zlib or libdeflate compressed.

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/archive/qvr_names.h"
#include "core/archive/short_inflate.h"

namespace quindrell::archive {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kRoom = 4096;

std::optional<Bytes> quick(const Bytes& stream, std::size_t room = kRoom) {
    Bytes out(room);
    auto n = inflateShortZlib(stream, out);
    if (!n) return std::nullopt;
    out.resize(*n);
    return out;
}

// libdeflate's reading, with the same room for the output.
std::optional<Bytes> general(const Bytes& stream) {
    static libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    Bytes out(kRoom);
    std::size_t used = 0, got = 0;
    if (libdeflate_zlib_decompress_ex(d, stream.data(), stream.size(), out.data(), out.size(), &used, &got) !=
        LIBDEFLATE_SUCCESS)
        return std::nullopt;
    out.resize(got);
    return out;
}

Bytes zlibStream(const Bytes& plain, int level, int strategy) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy), Z_OK);
    Bytes out(deflateBound(&z, plain.size()) + 16);
    z.next_in = const_cast<Bytes::value_type*>(plain.data());
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Bytes libdeflateStream(const Bytes& plain, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    Bytes out(libdeflate_zlib_compress_bound(c, plain.size()));
    out.resize(libdeflate_zlib_compress(c, plain.data(), plain.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

Bytes utf16(const std::u16string& s) {
    Bytes b;
    for (char16_t c : s) {
        b.push_back(static_cast<std::uint8_t>(c & 0xFF));
        b.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return b;
}

// Plain texts of the kinds stored names are made of, and a few that are not.
std::vector<Bytes> plains() {
    std::vector<Bytes> p;
    for (const char16_t* name : {u"include/linux/netfilter/nf_conntrack_tuple_common.h", u"lib/libLLVM-14.so.1",
                                 u"a", u"include/c++/12/bits/stl_vector.h", u"docs/informe_año_2024 (copia).odt",
                                 u"写真/旅行/京都/清水寺.jpg", u"x/x/x/x/x/x/x/x/x/x/x/x/x/x/x/x/x/x/x/x/x/x/x/x"})
        p.push_back(utf16(name));
    std::mt19937 rng(7);
    for (int i = 0; i < 120; ++i) {
        Bytes b(rng() % 600);
        const unsigned alphabet = i % 3 == 0 ? 256 : i % 3 == 1 ? 40 : 4;
        for (auto& c : b) c = static_cast<std::uint8_t>(rng() % alphabet);
        if (i % 4 == 0)
            for (std::size_t k = 8; k < b.size(); ++k)
                if (rng() % 3 != 0) b[k] = b[k - 1 - rng() % 8];  // repeats, to make matches
        p.push_back(std::move(b));
    }
    return p;
}

std::vector<Bytes> streamsOf(const Bytes& plain) {
    std::vector<Bytes> s;
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED})
        for (int level : {1, 6, 9}) s.push_back(zlibStream(plain, level, strategy));
    for (int level : {1, 6, 9, 12}) s.push_back(libdeflateStream(plain, level));
    return s;
}

TEST(ShortInflate, ValidStreamsComeBackWholeOrAreDeclined) {
    std::size_t accepted = 0, total = 0;
    for (const Bytes& plain : plains()) {
        for (Bytes stream : streamsOf(plain)) {
            ++total;
            const auto got = quick(stream);
            if (!got) continue;
            ++accepted;
            EXPECT_EQ(*got, plain);
            // Bytes after the stream are not looked at; an output without room is declined.
            stream.insert(stream.end(), {1, 2, 3});
            EXPECT_EQ(quick(stream), got);
            if (!plain.empty()) {
                EXPECT_EQ(quick(stream, plain.size() - 1), std::nullopt);
            }
        }
    }
    // Fixed codes, own codes with and without matches: most short streams take the quick path.
    EXPECT_GT(accepted, total / 2);
}

TEST(ShortInflate, StoredNamesOfTheWriterTakeTheQuickPath) {
    // The names as the archive writer stores them (libdeflate at level 9), with and without repeats.
    for (const char* name : {"include/linux/netfilter/nf_conntrack_tuple_common.h", "lib/libLLVM-14.so.1",
                             "usr/share/doc/a/b", "docs/informe_año_2024 (copia).odt", "写真/旅行/京都/清水寺.jpg",
                             "zz/zz/zz/zz/zz/zz/zz/zz"}) {
        auto stored = makeStoredName(name);
        ASSERT_TRUE(stored);
        const auto got = quick(*stored);
        ASSERT_TRUE(got) << name;
        EXPECT_EQ(got, general(*stored)) << name;
    }
}

TEST(ShortInflate, DamagedStreamsAreReadOnlyAsTheGeneralInflaterReadsThem) {
    std::mt19937 rng(11);
    std::size_t bothRead = 0;
    for (const Bytes& plain : plains()) {
        for (const Bytes& stream : streamsOf(plain)) {
            for (int m = 0; m < 12; ++m) {
                Bytes bad = stream;
                switch (m % 4) {
                    case 0:  // a few bits flipped
                        for (unsigned k = 0, n = 1 + rng() % 3; k < n; ++k)
                            bad[rng() % bad.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
                        break;
                    case 1:  // cut short
                        bad.resize(rng() % bad.size());
                        break;
                    case 2:  // a byte replaced
                        bad[rng() % bad.size()] = static_cast<std::uint8_t>(rng());
                        break;
                    default:  // a byte inserted
                        bad.insert(bad.begin() + static_cast<std::ptrdiff_t>(rng() % bad.size()),
                                   static_cast<std::uint8_t>(rng()));
                        break;
                }
                const auto q = quick(bad);
                if (!q) continue;
                const auto g = general(bad);
                ASSERT_TRUE(g.has_value()) << "accepted a stream the general inflater refuses";
                ASSERT_EQ(*q, *g);
                ++bothRead;
            }
        }
    }
    EXPECT_GT(bothRead, 0u);
}

}  // namespace
}  // namespace quindrell::archive
