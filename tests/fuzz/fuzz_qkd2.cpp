// libFuzzer target: an old QKD2 archive on arbitrary bytes. The directory is read as the archive
// window reads it, then the old-format worker walks the data area and extracts every listed file
// (at most 64) into a scratch folder, so that hostile records and hostile names go through the
// record walk and the destination's name checks. Questions are answered so that every run ends:
// existing files are replaced, failures end the extraction.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <stop_token>
#include <string>

#include "core/archive/records.h"
#include "core/common/byte_source.h"
#include "core/extract/qkd2_extract.h"
#include "core/extract/qkd2_reader.h"

namespace {

using namespace quindrell;

class Answers final : public platform::Dialogs {
public:
    platform::Answer message(platform::BoxKind, std::string_view, std::string_view text,
                             platform::Buttons buttons) override {
        switch (buttons) {
            case platform::Buttons::YesNoYesToAll: return platform::Answer::YesToAll;
            case platform::Buttons::AbortRetry: return platform::Answer::Abort;
            case platform::Buttons::YesNo: return platform::Answer::Yes;  // yes, cancel
            default: return platform::negativeAnswer(buttons);
        }
        (void)text;
    }
    std::optional<std::string> openFile(const platform::FileDialogRequest&) override { return {}; }
    std::optional<std::string> saveFile(const platform::FileDialogRequest&) override { return {}; }
};

// A scratch folder of this process, removed when the fuzzer exits.
struct Scratch {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("fuzz-qkd2-" + std::to_string(::getpid()));
    Scratch() { std::filesystem::create_directories(dir); }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

const std::filesystem::path& scratch() {
    static const Scratch s;
    return s.dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    archive::ArchiveSession session;
    common::MemorySource source(std::span<const std::uint8_t>(data, size));
    if (extract::readQkd2(session, source) != 0) return 0;

    const std::filesystem::path archive = scratch() / "in.qkd2";
    const std::filesystem::path out = scratch() / "out";
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    {
        std::ofstream f(archive, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    extract::Qkd2Request request;
    request.archivePath = archive.string();
    request.destination = out.string() + "/";
    request.start = session.INICIO_DATOS_ANTIGUO;
    request.blocksTotal = session.NUM_BLOQUES;
    for (const archive::Tfichero& f : session.FICHEROS) request.files.push_back({f.NOMBRE, f.TAM});
    for (std::uint32_t i = 0; i < request.files.size() && i < 64; ++i) request.selection.push_back(i);

    Answers answers;
    extract::Qkd2Hooks hooks;
    hooks.dialogs = &answers;
    std::stop_source stop;
    extract::runQkd2Extraction(request, hooks, stop.get_token());
    return 0;
}
