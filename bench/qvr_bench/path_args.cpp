#include "path_args.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "create/file_search.h"

using namespace quindrell;

platform::Answer RefusingDialogs::message(platform::BoxKind, std::string_view, std::string_view text,
                                          platform::Buttons buttons) {
    std::fprintf(stderr, "%s: %.*s\n", command_.c_str(), static_cast<int>(text.size()), text.data());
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
        // The folders the walk went through (hidden ones are skipped, as the walk skips them).
        std::vector<std::string> folders{path};
        for (auto it = std::filesystem::recursive_directory_iterator(p, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_directory(ec)) continue;
            if (it->path().filename().string().front() == '.') it.disable_recursion_pending();
            else folders.push_back(it->path().string());
        }
        std::sort(folders.begin(), folders.end());
        for (const std::string& folder : folders) {
            const std::string prefix = folder + "/";
            const bool holdsFile = std::any_of(found.files.begin(), found.files.end(), [&](const std::string& f) {
                return f.compare(0, prefix.size(), prefix) == 0;
            });
            if (!holdsFile) found.files.push_back(folder);
        }
    }
    list.files.reserve(list.files.size() + found.files.size());
    for (std::string& file : found.files) {
        std::string name = file.substr(parent.size());
        list.files.push_back({std::move(file), std::move(name)});
    }
    return ok;
}
