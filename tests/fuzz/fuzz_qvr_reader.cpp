// libFuzzer target: the archive reader (QVR single files and volumes, QKD2) on arbitrary bytes,
// followed by what the listing does with what it read: the set file list, the proof of a pass
// phrase on protected names and the revealing of invisible files. The seed archives use the pass
// phrases below, so that the fuzzer starts from inputs whose enciphered names decode.

#include <cstddef>
#include <cstdint>
#include <span>

#include "archive/records.h"
#include "common/byte_source.h"
#include "extract/qvr_names.h"
#include "extract/qvr_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quindrell;
    archive::ArchiveSession session;
    extract::MemorySource source(std::span<const std::uint8_t>(data, size));
    const std::uint8_t result = extract::readArchive(session, source, "fuzz.qvr");
    if (result == extract::RESULT_OK || result == extract::RESULT_FILE_TABLE) {
        if (session.QVR.TIPO == 2) {
            // The same bytes as the next volumes of the set.
            extract::readVolume(session, source, "fuzz.0002.qvr");
            extract::readVolume(session, source, "fuzz.0003.qvr");
            extract::buildSetFileList(session);
        }
        extract::decipherProtectedNames(session, "fuzz one");
        extract::revealInvisibleFiles(session, "fuzz two");
    }
    return 0;
}
