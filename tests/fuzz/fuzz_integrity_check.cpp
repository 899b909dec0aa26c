// libFuzzer target: the integrity check of an arbitrary archive (QVR single file or volume, QKD2),
// as the check window runs it: the reader, then the block check against what it read. A check that
// finds nothing wrong must have met a file whose structure the reader found whole.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "archive/records.h"
#include "common/byte_source.h"
#include "extract/integrity_check.h"
#include "extract/qvr_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quindrell;
    const std::span<const std::uint8_t> bytes(data, size);
    archive::ArchiveSession session;
    extract::MemorySource source(bytes);
    const std::uint8_t result = extract::readArchive(session, source, "fuzz.qvr");
    if (result != extract::RESULT_OK && result != extract::RESULT_FILE_TABLE) return 0;
    extract::CheckRequest request = extract::archiveCheckRequest(session);
    request.source = std::make_shared<extract::MemorySource>(bytes);
    extract::IntegrityCheck check(session, request);
    check.wait();
    if (!check.finished()) std::abort();
    check.apply(session);
    if (!session.FORMATO_ANTIGUO && check.errorCode() == extract::CHECK_OK && !session.QVR.structure.empty())
        std::abort();
    return 0;
}
