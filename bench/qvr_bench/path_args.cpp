#include "path_args.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <vector>

#include "core/common/path_text.h"
#include "core/create/file_search.h"

using namespace quindrell;

platform::Answer RefusingDialogs::message(platform::BoxKind, std::string_view, std::string_view text,
                                          platform::Buttons buttons) {
    std::fprintf(stderr, "%s: %s\n", command_.c_str(), common::escapeForTerminal(text, true).c_str());
    // The only Yes/No questions of a job (after Abort to a full disk: cancel? delete the incomplete
    // archive?) are answered Yes, so that the job ends without leaving an incomplete output.
    return buttons == platform::Buttons::YesNo ? platform::Answer::Yes : platform::negativeAnswer(buttons);
}

bool expandPathArgument(const std::string& command, const std::string& arg, create::FileList& list,
                        bool emptyFolders) {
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
        std::fprintf(stderr, "%s: %s\n", command.c_str(), line.c_str());
        ok = false;
    }
    std::error_code ec;
    if (emptyFolders && std::filesystem::is_directory(p, ec)) {
        // The folders the walk went through (hidden ones are skipped, as the walk skips them). A
        // link to a folder is no folder of its own and never becomes an entry; the walk lists the
        // folder's files under the first name it meets it by, so a folder is told empty by its
        // identity: no listed file lies below it under any of its names.
        std::vector<std::string> folders{path};
        for (auto it = std::filesystem::recursive_directory_iterator(p, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_symlink(ec) || !it->is_directory(ec)) continue;
            if (it->path().filename().string().front() == '.') it.disable_recursion_pending();
            else folders.push_back(it->path().string());
        }
        std::sort(folders.begin(), folders.end());
        using Identity = std::pair<std::uint64_t, std::uint64_t>;
        const auto identify = [](const std::string& f) -> std::optional<Identity> {
            struct stat st {};
            if (::stat(f.c_str(), &st) != 0) return std::nullopt;
            return Identity{st.st_dev, st.st_ino};
        };
        std::set<Identity> holding;
        std::set<std::string> looked;
        for (const std::string& f : found.files) {
            for (std::size_t cut = f.rfind('/'); cut != std::string::npos && cut >= path.size(); cut = f.rfind('/', cut - 1)) {
                const std::string folder = f.substr(0, cut);
                if (!looked.insert(folder).second) break;  // and the folders above it
                if (const auto id = identify(folder)) holding.insert(*id);
            }
        }
        for (const std::string& folder : folders) {
            const auto id = identify(folder);
            if (id && holding.count(*id) == 0) found.files.push_back(folder);
        }
    }
    list.hidden += found.hidden;
    list.files.reserve(list.files.size() + found.files.size());
    for (std::string& file : found.files) {
        std::string name = file.substr(parent.size());
        list.files.push_back({std::move(file), std::move(name)});
    }
    return ok;
}

int reportPackingJob(const char* command, const create::JobResult& r, const std::vector<std::string>& log,
                     bool interrupted, const char* what) {
    const bool finished = r.state == create::JobState::Finished;
    for (const std::string& line : finished ? r.notes : log) std::fprintf(stderr, "  %s\n", line.c_str());
    if (!finished) {
        if (interrupted && r.state == create::JobState::Cancelled) {
            std::fprintf(stderr, "%s: cancelled\n", command);
        } else {
            std::fprintf(stderr, "%s: %s: %s\n", command, what, common::escapeForTerminal(r.detail).c_str());
        }
        return r.error == create::JobError::InvalidSettings ? 2 : 1;
    }
    return r.filesLeftOut > 0 || r.filesChanged > 0 ? 1 : 0;
}
