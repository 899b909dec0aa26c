// qvr-bench zip ARCHIVE [--level 0..4] [--workers N] PATH...
//
// Writes a ZIP archive. The level is the index of the options window's list: 0 "Máxima", 1
// "Normal", 2 "Rápida", 3 "Super Rápida", 4 "Sin Compresión" (stored). PATH arguments are files or
// folders; a folder is packed with its contents (and an entry of its own when it holds nothing),
// names relative to its parent. Questions the job would ask are answered with their negative
// button, so the command fails with a message instead of waiting.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "commands.h"
#include "common/catalogue.h"
#include "create/file_search.h"
#include "formats/zip_writer.h"

namespace {

using namespace quindrell;

class RefusingDialogs final : public platform::Dialogs {
public:
    platform::Answer message(platform::BoxKind, std::string_view, std::string_view text,
                             platform::Buttons buttons) override {
        std::fprintf(stderr, "qvr-bench zip: %.*s\n", static_cast<int>(text.size()), text.data());
        return platform::negativeAnswer(buttons);
    }
    std::optional<std::string> openFile(const platform::FileDialogRequest&) override { return {}; }
    std::optional<std::string> saveFile(const platform::FileDialogRequest&) override { return {}; }
};

// The files of one PATH argument, and the folders below it that hold no file, named relative to
// the argument's parent folder.
bool expand(const std::string& arg, create::FileList& list) {
    std::string path = arg;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::filesystem::path p(path);
    std::string parent = p.has_parent_path() ? p.parent_path().string() : std::string();
    if (!parent.empty() && parent.back() != '/') parent += '/';

    create::SearchCounters counters;
    std::atomic<bool> stop{false};
    create::SearchResult found = create::searchFiles({path}, counters, stop);
    bool ok = true;
    for (const std::string& line : counters.errorLinesCopy()) {
        std::fprintf(stderr, "qvr-bench zip: %s\n", line.c_str());
        ok = false;
    }
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
        std::vector<std::string> folders{path};
        for (auto it = std::filesystem::recursive_directory_iterator(p, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_directory(ec) && it->path().filename().string().front() != '.') folders.push_back(it->path().string());
            else if (it->path().filename().string().front() == '.' && it->is_directory(ec)) it.disable_recursion_pending();
        std::sort(folders.begin(), folders.end());
        for (const std::string& folder : folders) {
            const std::string prefix = folder + "/";
            const bool holdsFile = std::any_of(found.files.begin(), found.files.end(), [&](const std::string& f) {
                return f.compare(0, prefix.size(), prefix) == 0;
            });
            if (!holdsFile) found.files.push_back(folder);
        }
    }
    for (const std::string& file : found.files) list.files.push_back({file, file.substr(parent.size())});
    return ok;
}

int fail(const char* message) {
    std::fprintf(stderr, "qvr-bench zip: %s\n", message);
    return 2;
}

}  // namespace

int cmdZip(int argc, char** argv) {
    formats::ZipSettings settings;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* what) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "qvr-bench zip: %s needs a value\n", what);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--workers") {
            const long n = std::strtol(value("--workers"), nullptr, 10);
            if (n < 1 || n > 256) return fail("--workers must be between 1 and 256");
            settings.workers = static_cast<unsigned>(n);
        } else if (a == "--level") {
            const long n = std::strtol(value("--level"), nullptr, 10);
            if (n < 0 || n >= formats::kZipLevelCount) return fail("--level must be between 0 and 4");
            settings.level = static_cast<std::int32_t>(n);
        } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            std::fprintf(stderr, "qvr-bench zip: unknown option %s\n", a.c_str());
            return 2;
        } else if (settings.outputName.empty()) {
            settings.outputName = a;
        } else {
            paths.push_back(a);
        }
    }
    if (settings.outputName.empty()) return fail("no archive name given");
    if (paths.empty()) return fail("no files given");
    bool listed = true;
    for (const auto& p : paths) listed &= expand(p, settings.files);
    if (!listed) return 1;
    if (settings.files.files.empty()) return fail("nothing to pack");

    IDI_CARGAR();
    IDI_CAMBIA(LANG_ENG);
    RefusingDialogs dialogs;
    create::JobServices services;
    services.dialogs = &dialogs;

    const auto t0 = std::chrono::steady_clock::now();
    formats::ZipJob job(std::move(settings), services);
    job.start();
    job.wait();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const create::JobResult r = job.result();
    const create::JobProgress p = job.progress();
    for (const auto& line : job.takeLog())
        if (r.state != create::JobState::Finished || line.rfind(DT(msg::COMPR_TEXTO9), 0) != 0)
            std::fprintf(stderr, "  %s\n", line.c_str());
    if (r.state != create::JobState::Finished) {
        std::fprintf(stderr, "qvr-bench zip: failed: %s\n", r.detail.c_str());
        return 1;
    }
    std::printf("%u entries, %lld bytes -> %lld stored bytes, %.3f s, %.1f MB/s\n", p.filesTotal,
                static_cast<long long>(p.bytesRead), static_cast<long long>(r.storedBytes), seconds,
                seconds > 0 ? p.bytesRead / seconds / 1e6 : 0.0);
    return 0;
}
