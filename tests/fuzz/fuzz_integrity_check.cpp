// libFuzzer target: the integrity check of an arbitrary archive (QVR single file or set of volumes,
// QKD2), as the check runs it: the reader, then the block check against what it read, of every file
// of a set with how the set is judged there. A set's volumes are shaped apart (fuzz_volumes.h).
// A check that finds nothing wrong must have met a file whose structure the reader found whole;
// a set whose every file is found intact, read from its first volume to its last, holds every
// file whole by the extraction's rule.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "core/archive/records.h"
#include "core/common/byte_source.h"
#include "core/extract/integrity_check.h"
#include "core/extract/qvr_reader.h"
#include "fuzz_volumes.h"

namespace {

using namespace quindrell;

// The check of one file (0: QVR, else a MULTI_QVR index) over its bytes; true when it found nothing.
bool checkFile(archive::ArchiveSession& session, extract::CheckRequest request, std::span<const std::uint8_t> bytes,
               std::uint32_t record) {
    request.source = std::make_shared<common::MemorySource>(bytes);
    extract::IntegrityCheck check(session, request);
    check.wait();
    if (!check.finished()) std::abort();
    check.apply(session);
    const archive::TQVR& q = record == 0 ? session.QVR : session.MULTI_QVR[record];
    if (!session.FORMATO_ANTIGUO && check.errorCode() == extract::CHECK_OK && !q.structure.empty()) std::abort();
    return check.errorCode() == extract::CHECK_OK && (session.FORMATO_ANTIGUO || !archive::anyPartDamaged(q));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto volumes = fuzz::volumesOf(data, size, 4);
    archive::ArchiveSession session;
    common::MemorySource source(volumes[0]);
    const std::uint8_t result = extract::readArchive(session, source, "fuzz.qvr");
    if (result != extract::RESULT_OK && result != extract::RESULT_FILE_TABLE) return 0;
    if (session.FORMATO_ANTIGUO || session.QVR.TIPO != 2) {
        checkFile(session, extract::archiveCheckRequest(session), volumes[0], 0);
        return 0;
    }
    const auto read = fuzz::readLaterVolumes(session, volumes, 2);
    extract::buildSetFileList(session);
    bool intact = true;
    for (std::size_t i = 0; i < read.size(); ++i) {
        const auto record = static_cast<std::uint32_t>(i == 0 ? 0 : i + 1);
        intact = checkFile(session, extract::volumeCheckRequest(session, record), read[i], record) && intact;
    }
    // Read whole (from volume 1 to a volume that says none follows) and found intact: no file of it
    // may be short.
    const archive::TQVR& last = read.size() == 1 ? session.QVR : session.MULTI_QVR[read.size()];
    const auto files = extract::countSetFiles(session);
    if (!intact || session.QVR.VOLUMEN != 1 || last.CONTINUA || (files && files->found < files->recorded)) return 0;
    const auto& all = session.FICHEROS;
    for (const archive::Tfichero& e : session.FICHEROS_SELECCIONADOS_MULTIPARTES) {
        std::uint64_t blocks = e.N_BLOQUES;
        for (std::uint32_t p : e.PARTES)
            if (p < all.size()) blocks += all[p].N_BLOQUES;
        const auto fileSize = static_cast<std::uint64_t>(std::max<std::int64_t>(e.TAM, 0));
        if (extract::bytesHeld(std::min<std::uint64_t>(e.INICIO, fileSize), blocks, fileSize) != fileSize) std::abort();
    }
    return 0;
}
