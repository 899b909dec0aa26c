// Feeds arbitrary bytes to every decoder of the QVR layout codec and to the block codec. The first
// byte picks the decoder; the rest is its input. Decoders must never read out of bounds, crash or
// hang, and whatever they accept as intact must encode back to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "core/archive/block_codec.h"
#include "core/archive/qvr_basics.h"
#include "core/archive/qvr_block_table.h"
#include "core/archive/qvr_file_table.h"
#include "core/archive/qvr_header_trailer.h"
#include "core/archive/qvr_keys.h"
#include "core/archive/qvr_names.h"

using namespace quindrell::archive;

namespace {

// Aborts rather than using assert, so a broken rule still stops the run as a crash when NDEBUG is
// set.
void check(bool ok) {
    if (!ok) std::abort();
}

const Vector16 kIv = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Built on the first call and kept for the whole process, so one codec with one pair of pass
// phrases serves every input that reaches case 8.
BlockCodec& codec() {
    static BlockCodec c(JobKeys(kIv, "fuzz one", "fuzz two"));
    return c;
}

// Reads a little-endian number off the front of the span and moves the caller's span past it.
// Short input is no error: the missing high bytes count as zero, so the bytes 01 02 alone give
// 0x0201 = 513 and leave the span empty.
std::uint32_t take32(std::span<const std::uint8_t>& in) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4 && !in.empty(); ++i) {
        v |= std::uint32_t{in[0]} << (8 * i);
        in = in.subspan(1);
    }
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t which = data[0];
    std::span<const std::uint8_t> in(data + 1, size - 1);
    // Copy into an exact-size heap buffer so that ASan sees any read past the end.
    std::vector<std::uint8_t> buf(in.begin(), in.end());
    in = std::span<const std::uint8_t>(buf.data(), buf.size());

    // The last decimal digit of the first byte picks the decoder; case 8 also uses the digits
    // above it.
    switch (which % 10) {
        case 0: {
            auto r = decodeHeader(in);
            if (r && r->intact()) {
                std::vector<std::uint8_t> out;
                encodeHeader(r->header, out);
                // The input may run on past the header, so only the encoded length is compared.
                // The size test comes first and keeps memcmp inside the input.
                check(out.size() <= in.size() && std::memcmp(out.data(), in.data(), out.size()) == 0);
            }
            break;
        }
        case 1: {
            auto r = decodeTrailer(in);
            if (r && r->intact()) {
                std::vector<std::uint8_t> out;
                encodeTrailer(r->trailer, out);
                check(std::memcmp(out.data(), in.data(), out.size()) == 0);
            }
            break;
        }
        case 2: {
            auto r = decodeFileEntry(in);
            if (r) {
                // Holds for every entry returned, even one of unknown class or with a bad
                // checksum, and bounds the memcmp below.
                check(r->encodedSize <= in.size());
                if (r->knownClass && r->checksumOk) {
                    std::vector<std::uint8_t> out;
                    check(encodeFileEntry(r->entry, out));
                    check(out.size() == r->encodedSize && std::memcmp(out.data(), in.data(), out.size()) == 0);
                }
            }
            break;
        }
        case 3: {
            // The count is not limited by the bytes that follow: FF FF FF FF alone asks for
            // 4294967295 entries from an empty table.
            const std::uint32_t count = take32(in);
            auto r = decodeFileTable(in, count);
            if (r) {
                for (const auto& e : r->entries) (void)decodeStoredName(e.entry.storedName);
                (void)decodeInvisibleSection(r->extraArea, u"fuzz two", kInvisibleTableVector);
            }
            break;
        }
        case 4: {
            auto r = decodeBlockTable(in);
            if (r && r->entriesRead) check(r->entries.size() == r->head.count);
            break;
        }
        case 5: {
            auto r = decodeInvisibleSection(in, u"fuzz two", kInvisibleTableVector);
            if (r)
                for (const auto& e : r->entries) (void)decodeStoredName(e.entry.storedName);
            break;
        }
        case 6: {
            auto r = decodeStoredName(in);
            if (r) check(r->size() <= 3 * kMaxNameBytes);
            break;
        }
        case 7:
            (void)protectedNameMatches(in, u"fuzz one", kIv);
            (void)decodeProtectedName(in, u"fuzz one", kIv);
            break;
        case 8: {
            // Gives 0 to kBlockSize + 1, so both an empty block and one a byte over the limit are
            // tried.
            const std::uint32_t expected = take32(in) % (kBlockSize + 2);
            const FileKind kinds[] = {FileKind::Normal, FileKind::Protected, FileKind::Invisible};
            // First bytes 8, 18 and 28 give Normal, Protected and Invisible; 38 starts again at
            // Normal.
            const FileKind kind = kinds[(which / 10) % 3];
            const auto r = codec().decode(in, kind, expected);
            // A refused block must hand out no partial plain text.
            if (r.status == BlockCodec::Status::Ok) check(r.plain.size() == expected);
            else check(r.plain.empty());
            break;
        }
        case 9: {
            const std::uint32_t n = take32(in);
            auto r = decodeBlockTableEntries(in, n);
            // All or nothing: a result with fewer entries than asked for counts as a failure.
            if (r) check(r->size() == n);
            break;
        }
    }
    return 0;
}
