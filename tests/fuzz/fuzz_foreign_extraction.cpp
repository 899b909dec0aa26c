// libFuzzer target: the foreign extraction job on arbitrary bytes taken for an archive. The first
// byte picks the format as for the listing target; with its bit 0x80 the whole archive is extracted
// in one walk (as `qvr-bench extract` does), else the listed entries are (every other one when bit
// 0x40 is set), as the archive window hands them over. Whatever the bytes, nothing but regular
// files and folders appears, and only inside the destination; and an extraction that ends clean
// (nothing damaged or skipped) has written every entry with the size the listing gives it (the
// last entry of each name; hard links as copies of the file they name), and nothing else.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/archive/records.h"
#include "core/extract/extraction_job.h"
#include "core/extract/foreign_extraction.h"
#include "core/extract/foreign_listing.h"
#include "core/extract/listing_model.h"
#include "fuzz_files.h"
#include "core/formats/foreign_reader.h"

namespace {

namespace fs = std::filesystem;
using namespace quindrell;

// Where an entry's name puts its file below the destination: "/" and "\" both separate, "."
// components are dropped.
std::string placeOf(const std::string& name) {
    std::string out, part;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '/' && name[i] != '\\') {
            part += name[i];
            continue;
        }
        if (part != ".") out += (out.empty() ? "" : "/") + part;
        part.clear();
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const fs::path& dir = fuzz::fuzzFolder("fuzz-foreign-extraction");
    const fs::path out = dir / "out";
    const fs::path file = fuzz::writeForeignInput(dir, data, size);
    const bool whole = (data[0] & 0x80) != 0;

    archive::ArchiveSession listed;
    const bool listedOk = extract::FUN_DESCOMPRIMIR_ZIP_RAR(listed, file.string(), {});
    archive::ArchiveSession s;
    extract::ExtractionSettings settings;
    settings.destination = out.string();
    std::vector<std::uint32_t> chosen;  // FICHEROS indexes of the listing the job extracts
    if (whole) {
        s.NOMBRE_ARCHIVO = file.string();
        s.TIPO_ARCHIVO = extract::archiveKindOf(*formats::foreignKindOf(file.string()));
        settings.wholeArchive = true;
        for (std::uint32_t i = 0; listedOk && i < listed.FICHEROS.size(); ++i) chosen.push_back(i);
    } else {
        if (!listedOk) {
            fs::remove(file);
            return 0;
        }
        s = listed;
        for (std::uint32_t i = 0; i < s.FICHEROS.size(); i += (data[0] & 0x40) ? 2 : 1) chosen.push_back(i);
        extract::handOver(s, extract::selectRows(s, chosen));
    }
    fuzz::FuzzDialogs dialogs;
    extract::ForeignExtractionJob job(s, settings, {&dialogs, nullptr, nullptr});
    job.start();
    job.wait();
    (void)job.takeLog();
    const extract::ExtractionResult r = job.result();

    // Only the archive and the destination in the folder; only files and folders below it.
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path() != file && e.path() != out) std::abort();
    std::map<std::string, std::uint64_t> found;  // regular files below the destination, by place
    std::error_code ec;
    if (fs::exists(out, ec))
        for (const auto& e : fs::recursive_directory_iterator(out)) {
            const fs::file_status st = e.symlink_status();
            if (fs::is_regular_file(st)) found[fs::relative(e.path(), out).string()] = e.file_size();
            else if (!fs::is_directory(st)) std::abort();
        }

    const bool clean = r.state == extract::ExtractionState::Finished && r.filesSkipped == 0 && r.damagedFiles == 0;
    if (clean && listedOk) {
        std::map<std::string, std::int64_t> expected;  // the last entry of each place wins
        for (std::uint32_t i : chosen) expected[placeOf(listed.FICHEROS[i].NOMBRE)] = listed.FICHEROS[i].TAM;
        const bool iso = listed.TIPO_ARCHIVO == archive::ArchiveKind::Iso;  // a folder named like a file goes to NAME.dir
        for (const auto& [place, tam] : expected) {
            const auto it = found.find(place);
            if (it == found.end()) {
                if (!iso) std::abort();
            } else if (static_cast<std::int64_t>(it->second) != tam) {
                std::abort();
            }
        }
        if (!iso)
            for (const auto& [place, bytes] : found)
                if (!expected.contains(place)) std::abort();
    }
    fs::remove_all(out, ec);
    fs::remove(file, ec);
    return 0;
}
