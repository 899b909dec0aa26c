// libFuzzer target: the archive reader (QVR single files and volumes, QKD2) on arbitrary bytes,
// followed by what the listing does with what it read: the set file list and how the set is judged
// at each of its volumes, the proof of a pass phrase on protected names and the revealing of
// invisible files. A set's volumes are shaped apart (fuzz_volumes.h). The seed archives use the
// pass phrases below, so that the fuzzer starts from inputs whose enciphered names decode.

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/archive/records.h"
#include "core/common/byte_source.h"
#include "core/extract/qvr_names.h"
#include "core/extract/qvr_reader.h"
#include "core/extract/structure_check.h"
#include "fuzz_volumes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quindrell;
    const auto volumes = fuzz::volumesOf(data, size, 4);
    archive::ArchiveSession session;
    common::MemorySource source(volumes[0]);
    const std::uint8_t result = extract::readArchive(session, source, "fuzz.qvr");
    if (result == extract::RESULT_OK || result == extract::RESULT_FILE_TABLE) {
        if (session.QVR.TIPO == 2) {
            fuzz::readLaterVolumes(session, volumes, 2);
            extract::buildSetFileList(session);
            (void)extract::countSetFiles(session);
            (void)extract::setFindingsAt(session, 0);
            for (std::int32_t k = 2; k <= session.NUM_PARTES; ++k)
                (void)extract::setFindingsAt(session, static_cast<std::uint32_t>(k));
        }
        extract::decipherProtectedNames(session, "fuzz one");
        extract::revealInvisibleFiles(session, "fuzz two");
    }
    return 0;
}
