// libFuzzer target: extraction of arbitrary bytes taken for an archive. The bytes are written to a
// temporary folder (for a set, as its second volume as well), opened as the archive window opens
// them, unlocked with the seed archives' pass phrases, and every entry is extracted into a folder
// of its own by the extraction job. Whatever the bytes, nothing may appear outside that folder.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "archive/records.h"
#include "extract/extraction_job.h"
#include "extract/listing_model.h"
#include "extract/qvr_names.h"
#include "extract/qvr_reader.h"
#include "fuzz_files.h"

namespace fs = std::filesystem;
using namespace quindrell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A table of zero-sized blocks costs 36 input bytes and writes 65,535 bytes: keep runs small.
    if (size > 32768) return 0;
    const fs::path& dir = fuzz::fuzzFolder("fuzz-extraction");
    const fs::path out = dir / "out";
    fuzz::putFile(dir / "f.qvr", data, size);
    fuzz::putFile(dir / "f.0002.qvr", data, size);

    archive::ArchiveSession session;
    const std::uint8_t result = extract::FUN_DESCOMPRIMIR_COMPROBARF(session, (dir / "f.qvr").string(), false);
    if (result == extract::RESULT_OK || result == extract::RESULT_FILE_TABLE) {
        if (!session.FORMATO_ANTIGUO && session.QVR.TIPO == 2) {
            extract::FUN_DESCOMPRIMIR_COMPROBARF_MULTI(session, (dir / "f.0002.qvr").string(), false);
            extract::buildSetFileList(session);
        }
        if (!session.FORMATO_ANTIGUO) {
            extract::decipherProtectedNames(session, "fuzz one");
            std::string pass2 = "fuzz two";
            if (session.QVR.TIPO == 1) extract::revealInvisibleFiles(session, pass2);
            if (session.QVR.TIPO == 2) extract::buildSetFileList(session);
        }
        extract::Selection sel =
            session.FORMATO_ANTIGUO ? extract::selectAllForeign(session) : extract::selectAll(session, false);
        if (!sel.values.empty()) {
            extract::handOver(session, std::move(sel));
            fuzz::FuzzDialogs dialogs;
            extract::ExtractionSettings settings;
            settings.destination = out.string();
            settings.pass2 = "fuzz two";
            settings.workers = 2;
            extract::ExtractionJob job(session, settings, {&dialogs, nullptr, nullptr});
            job.start();
            job.wait();
            (void)job.takeLog();
        }
    }
    // Only the two inputs and the destination may be there.
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (n != "f.qvr" && n != "f.0002.qvr" && n != "out") std::abort();
    }
    std::error_code ec;
    fs::remove_all(out, ec);
    return 0;
}
