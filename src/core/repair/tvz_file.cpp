/*
 * Builds the request that says which parts of a checked archive are damaged, and turns it into
 * file bytes and back. requestFor() fills a TTVZ from the findings of the check, SALVAR_ARCHIVO()
 * encodes it and writes it out, and CHEQUEAR_TVZ() opens such a file and hands it to decodeTvz().
 * The exchange-head functions handle the fixed head; the code here adds the block list and its
 * digest, and accepts a list only when the digest matches and the indexes ascend.
 */
#include "core/repair/tvz_file.h"

#include <algorithm>

#include "core/common/bytes.h"
#include "core/common/whole_file.h"
#include "core/crypto/digests.h"
#include "core/repair/exchange_file.h"
#include "core/repair/exchange_head.h"

namespace quindrell::repair {

archive::THASH exchangeIdentity(const archive::TQVR& q) {
    archive::THASH id{};
    const auto& from = (q.MAL_SECCION2 && !q.MAL_COLA) ? q.COLA_IDENTIDAD : q.IDENTIDAD;
    std::copy(from.begin(), from.begin() + 48, id.begin());
    return id;
}

TTVZ requestFor(const archive::TQVR& q, std::span<const BlockState> blocks) {
    TTVZ r;
    // A part is asked for when its own checks failed or the structure puts it in doubt.
    r.header = archive::partDamaged(q, archive::PART_HEADER);
    r.trailer = archive::partDamaged(q, archive::PART_TRAILER);
    r.fileTable = archive::partDamaged(q, archive::PART_FILE_TABLE);
    r.blockTable = archive::partDamaged(q, archive::PART_BLOCK_TABLE);
    // Walking the states in block order makes the indexes ascend without duplicates, as
    // decodeTvz() demands. States Intact, Damaged, Unchecked, Damaged give indexes 1 and 3, so N
    // is 2; an unchecked block is not asked for.
    for (std::size_t k = 0; k < blocks.size(); ++k)
        if (blocks[k] == BlockState::Damaged) r.indexes.push_back(static_cast<std::uint32_t>(k));
    r.N = static_cast<std::uint32_t>(r.indexes.size());
    r.blocks = r.N > 0;
    r.answerPositions.assign(r.N, 0);
    r.identity = exchangeIdentity(q);
    r.size = q.MAL_SECCION1 ? 0 : q.TAM_ARCHIVO;
    return r;
}

std::vector<std::uint8_t> encodeTvz(TTVZ& r) {
    std::vector<std::uint8_t> out = encodeExchangeHead(kTvzMagic, r);
    if (r.N > 0) {
        const std::size_t listStart = out.size();
        out.resize(listStart + 4 * std::size_t{r.N});
        for (std::uint32_t i = 0; i < r.N; ++i) common::putLE32(&out[listStart + 4 * i], r.indexes[i]);
        const auto d = crypto::md5(std::span<const std::uint8_t>(out).subspan(listStart));
        out.insert(out.end(), d.begin(), d.end());
    }
    return out;
}

std::uint8_t decodeTvz(common::ByteSource& src, TTVZ& r) {
    // Fields are filled while the checks proceed, so after TVZ_INVALID `r` may hold a partly read
    // request.
    r = TTVZ{};
    if (!decodeExchangeHead(src, kTvzMagic, QKD_TVZ_VERSION, r)) return TVZ_INVALID;
    if (!r.header && !r.trailer && !r.fileTable && !r.blockTable && !r.blocks) return TVZ_NOTHING;
    if (!r.blocks) {
        // A count without its flag lists nothing the reader may use.
        r.N = 0;
        return TVZ_USABLE;
    }
    if (r.N == 0) return TVZ_INVALID;
    // The list and its digest must be present before anything is sized from the count.
    const std::uint64_t listBytes = std::uint64_t{4} * r.N;
    // N = 3 needs 12 + 16 = 28 bytes after the head. The product is 64-bit because 4 * 0x40000000
    // would wrap to 0 in 32 bits and let a huge N through.
    if (!src.contains(kTvzHeadSize, listBytes + 16)) return TVZ_INVALID;
    bool ok = false;
    auto list = src.readRange(kTvzHeadSize, listBytes + 16, ok);
    if (!ok) return TVZ_INVALID;
    const auto listDigest = crypto::md5(std::span<const std::uint8_t>(list).first(static_cast<std::size_t>(listBytes)));
    if (!std::equal(listDigest.begin(), listDigest.end(), list.begin() + static_cast<std::ptrdiff_t>(listBytes)))
        return TVZ_INVALID;
    r.indexes.resize(r.N);
    for (std::uint32_t i = 0; i < r.N; ++i) {
        r.indexes[i] = common::getLE32(&list[4 * std::size_t{i}]);
        if (i > 0 && r.indexes[i] <= r.indexes[i - 1]) return TVZ_INVALID;
    }
    r.answerPositions.assign(r.N, 0);
    return TVZ_USABLE;
}

std::uint8_t CHEQUEAR_TVZ(const std::string& FileName, TTVZ& out) {
    auto file = common::FileSource::open(FileName);
    if (!file) {
        out = TTVZ{};
        return TVZ_INVALID;
    }
    return decodeTvz(*file, out);
}

WriteResult SALVAR_ARCHIVO(const std::string& FileName, TTVZ& request, const std::vector<std::string>& inputs) {
    // Tested before create(), so a refused name has not been touched.
    if (isOneOfInputs(FileName, inputs)) return WriteResult::OutputIsInput;
    const std::vector<std::uint8_t> bytes = encodeTvz(request);
    common::WholeOutput out;
    if (!out.create(FileName) || !out.write(bytes) || !out.commit()) return WriteResult::Failed;
    return WriteResult::Written;
}

}  // namespace quindrell::repair
