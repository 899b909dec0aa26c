#include "support/archive_maker.h"

#include <gtest/gtest.h>

#include <atomic>

#include "create/compression_job.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace quindrell::testing {
namespace fs = std::filesystem;

namespace {

create::FileList writeList(const fs::path& base, const std::vector<SourceFile>& files) {
    std::vector<std::string> paths;
    for (const SourceFile& f : files) {
        const fs::path p = base / f.name;
        fs::create_directories(p.parent_path());
        writeFile(p, f.content);
        paths.push_back(p.string());
    }
    create::FileList list = create::FileList::fromBase(base.string() + "/", paths);
    for (std::size_t i = 0; i < files.size(); ++i)
        if (!files[i].storedName.empty()) list.files[i].name = files[i].storedName;
    return list;
}

}  // namespace

std::vector<fs::path> makeArchive(const fs::path& dir, const std::string& archiveName, const ArchiveRequest& request) {
    static std::atomic<int> counter{0};
    const fs::path base = dir / ("src-" + std::to_string(counter++));
    fs::create_directories(base);

    create::JobSettings settings;
    settings.outputName = (dir / archiveName).string();
    settings.kind = request.volumeLimit > 0 ? create::OutputKind::Volumes : create::OutputKind::Single;
    settings.volumeLimit = request.volumeLimit;
    settings.pass1 = request.pass1;
    settings.pass2 = request.pass2;
    settings.normal = writeList(base / "n", request.normal);
    settings.protectedFiles = writeList(base / "p", request.protectedFiles);
    settings.invisible = writeList(base / "i", request.invisible);
    settings.workers = request.workers;

    ScriptedDialogs dialogs;
    create::JobServices services;
    services.dialogs = &dialogs;
    create::CompressionJob job(settings, services);
    job.start();
    job.wait();
    const create::JobResult result = job.result();
    EXPECT_EQ(result.state, create::JobState::Finished) << result.detail;
    if (result.state != create::JobState::Finished) return {};
    std::vector<fs::path> out;
    for (const std::string& o : result.outputs) out.emplace_back(o);
    return out;
}

std::string noiseBytes(std::size_t n, std::uint32_t seed) {
    std::string s(n, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = static_cast<char>(x & 0xFF);
    }
    return s;
}

}  // namespace quindrell::testing
