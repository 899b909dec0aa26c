// libFuzzer target: the answer writer fed a hostile request, against an intact copy checked once
// per run (see repair_fuzz_fixture.h). An input is either a request file as it stands (first byte
// even) or the makings of one whose digests are right (first byte odd: the next byte's bits are the
// five flags, the rest block indexes, four bytes each), so that the writer itself is reached.
// Whatever the request, nothing may be left under a temporary name, and an answer written for this
// archive must be read back by the answer reader.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "core/common/byte_source.h"
#include "core/common/bytes.h"
#include "core/repair/tvq_file.h"
#include "core/repair/tvz_file.h"
#include "repair_fuzz_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quindrell;
    auto& f = repair_fuzz::fixture();
    std::vector<std::uint8_t> bytes(data, data + size);
    if (size >= 2 && (data[0] & 1) != 0) {
        repair::TTVZ made = repair::requestFor(f.record, f.states);
        made.header = data[1] & 1;
        made.trailer = data[1] & 2;
        made.fileTable = data[1] & 4;
        made.blockTable = data[1] & 8;
        std::set<std::uint32_t> indexes;
        for (std::size_t i = 2; i + 4 <= size; i += 4) indexes.insert(common::getLE32(data + i));
        made.indexes.assign(indexes.begin(), indexes.end());
        made.N = static_cast<std::uint32_t>(made.indexes.size());
        made.blocks = made.N > 0 || (data[1] & 16);
        bytes = repair::encodeTvz(made);
    }
    common::MemorySource source(bytes);
    repair::TTVZ request;
    if (repair::decodeTvz(source, request) != repair::TVZ_USABLE) return 0;
    std::error_code ec;
    std::filesystem::remove(f.answerPath, ec);
    const auto written = repair::SALVAR_TVZ(f.answerPath.string(), request, f.pristine.string(), f.copyRecord, {});
    (void)repair::tvqWriteText(written, f.answerPath.string(), f.pristine.string());
    for (const auto& e : std::filesystem::directory_iterator(f.dir))
        if (e.path().extension() == ".part") std::abort();
    // An answer to a request for this archive is one the answer reader takes.
    if (written == repair::TvqWriteResult::Written && request.identity == repair::exchangeIdentity(f.record)) {
        repair::TTVQ answer;
        const std::int32_t r = repair::CHEQUEAR_FICHERO_TVQ(f.answerPath.string(), f.record, f.states, answer);
        if (r == repair::TVQ_CANNOT_OPEN || r == repair::TVQ_INVALID || r == repair::TVQ_OTHER_ARCHIVE) std::abort();
    }
    return 0;
}
