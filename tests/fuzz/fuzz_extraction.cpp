// libFuzzer target: extraction of arbitrary bytes taken for an archive. The bytes are written to a
// temporary folder (for a set, as its second volume as well), opened as the archive window opens
// them, unlocked with the seed archives' pass phrases, and every entry is extracted into a folder
// of its own by the extraction job. Whatever the bytes, nothing may appear outside that folder.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "archive/records.h"
#include "extract/extraction_job.h"
#include "extract/listing_model.h"
#include "extract/qvr_names.h"
#include "extract/qvr_reader.h"
#include "platform/dialogs.h"

namespace {

namespace fs = std::filesystem;
using namespace quindrell;

// Every question answered so that the job goes on or ends; never a file dialog.
class FuzzDialogs final : public platform::Dialogs {
public:
    platform::Answer message(platform::BoxKind, std::string_view, std::string_view, platform::Buttons b) override {
        switch (b) {
            case platform::Buttons::YesNoCancelYesToAll:
            case platform::Buttons::YesNoYesToAll: return platform::Answer::YesToAll;
            case platform::Buttons::YesNo: return platform::Answer::Yes;
            case platform::Buttons::Ok: return platform::Answer::Ok;
            default: return platform::Answer::Abort;
        }
    }
    std::optional<std::string> openFile(const platform::FileDialogRequest&) override { return std::nullopt; }
    std::optional<std::string> saveFile(const platform::FileDialogRequest&) override { return std::nullopt; }
};

const fs::path& workFolder() {
    static const fs::path dir = [] {
        std::string t = (fs::temp_directory_path() / "fuzz-extraction-XXXXXX").string();
        if (::mkdtemp(t.data()) == nullptr) std::abort();
        return fs::path(t);
    }();
    return dir;
}

void put(const fs::path& p, const std::uint8_t* data, std::size_t size) {
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                               static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A table of zero-sized blocks costs 36 input bytes and writes 65,535 bytes: keep runs small.
    if (size > 32768) return 0;
    const fs::path& dir = workFolder();
    const fs::path out = dir / "out";
    put(dir / "f.qvr", data, size);
    put(dir / "f.0002.qvr", data, size);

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
            FuzzDialogs dialogs;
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
