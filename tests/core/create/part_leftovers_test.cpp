// A creation (QVR or ZIP) killed outright leaves its hidden ".NAME.PID-N.part" output behind; the
// next creation into the same folder removes such leftovers of processes that are gone, and nothing
// else. Output names up to the file system's limit get a part name that fits it.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/common/catalogue.h"
#include "core/common/whole_file.h"
#include "core/create/job_io.h"
#include "core/create/zip_job.h"
#include "support/archive_maker.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace quindrell::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> partsIn(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (n.size() > 5 && n.compare(n.size() - 5, 5, ".part") == 0) out.push_back(n);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Starts qvr-bench with `args` and kills it (-9) once its part in `out` holds 200 bytes; gives
// the part's name and the dead process's PID.
std::pair<std::string, pid_t> killWhileWriting(const fs::path& out, const std::vector<std::string>& args) {
    const fs::path bench = benchProgram();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("qvr-bench"));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return {};
    if (child == 0) {
        ::execv(bench.c_str(), argv.data());
        ::_exit(127);
    }
    for (int i = 0; i < 20000 && (partsIn(out).empty() || fs::file_size(out / partsIn(out)[0]) < 200); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "it ended before it could be killed";
    const std::vector<std::string> left = partsIn(out);
    EXPECT_EQ(left.size(), 1u);
    return {left.empty() ? std::string() : left[0], child};
}

create::ZipSettings zipOf(const fs::path& output, const fs::path& file) {
    create::ZipSettings s;
    s.outputName = output.string();
    s.files.files.push_back({file.string(), file.filename().string()});
    return s;
}

create::JobResult runZip(create::ZipSettings settings) {
    ScriptedDialogs dialogs;
    create::JobServices services;
    services.dialogs = &dialogs;
    create::ZipJob job(std::move(settings), services);
    job.start();
    job.wait();
    return job.result();
}

TEST(PartLeftovers, KilledCreationsLeftoversGoAndOnlyThose) {
    const fs::path bench = benchProgram();
    ASSERT_TRUE(fs::exists(bench)) << bench << " is not built";
    TempDir dir;
    const fs::path out = dir / "out";
    fs::create_directories(out);
    writeFile(dir / "big.bin", noiseBytes(48u << 20, 7));

    const auto [left, child] =
        killWhileWriting(out, {"create", (out / "a.qvr").string(), "--workers", "1", (dir / "big.bin").string()});
    EXPECT_EQ(left, ".a.qvr." + std::to_string(child) + "-0.part");

    // Look-alikes that must stay: a running job's (this process), a link, a file that is no
    // archive, a name of another form.
    const std::string mine = ".b.qvr." + std::to_string(::getpid()) + "-0.part";
    writeFile(out / mine, "RARIZO running");
    fs::create_symlink(out / left, out / (".c.qvr." + std::to_string(child) + "-1.part"));
    writeFile(out / (".d.qvr." + std::to_string(child) + "-0.part"), "someone else's data");
    writeFile(out / "e.qvr.part", "");
    const std::vector<std::string> kept = {".b.qvr." + std::to_string(::getpid()) + "-0.part",
                                           ".c.qvr." + std::to_string(child) + "-1.part",
                                           ".d.qvr." + std::to_string(child) + "-0.part", "e.qvr.part"};

    // The next creation into the folder removes the killed job's output only.
    ArchiveRequest r;
    r.normal = {{"small", "small"}};
    ASSERT_EQ(makeArchive(out, "next.qvr", r).size(), 1u);
    EXPECT_EQ(partsIn(out), kept);
    EXPECT_TRUE(fs::is_symlink(out / (".c.qvr." + std::to_string(child) + "-1.part")));
}

// The same for a ZIP job, cleaned up by the next ZIP job: its killed part goes, a running job's
// stays, and so does a file of another kind under a dead process's part name.
TEST(PartLeftovers, KilledZipJobsLeftoversGoAndOnlyThose) {
    const fs::path bench = benchProgram();
    ASSERT_TRUE(fs::exists(bench)) << bench << " is not built";
    common::IDI_CARGAR();
    TempDir dir;
    const fs::path out = dir / "out";
    fs::create_directories(out);
    writeFile(dir / "big.bin", noiseBytes(48u << 20, 8));

    const auto [left, child] = killWhileWriting(
        out, {"zip", (out / "a.zip").string(), "--workers", "1", "--level", "4", (dir / "big.bin").string()});
    EXPECT_EQ(left, ".a.zip." + std::to_string(child) + "-0.part");
    EXPECT_EQ(readFile(out / left).substr(0, 4), "PK\x03\x04");

    // A part of a cut long name is ours too.
    const std::string longName = common::partNameFor((out / (std::string(250, 'n') + ".zip")).string(), child, 3);
    writeFile(longName, "PK\x03\x04 cut short");
    const std::string live = ".b.zip." + std::to_string(::getpid()) + "-0.part";
    writeFile(out / live, "PK\x03\x04 running");
    const std::string other = ".c.zip." + std::to_string(child) + "-0.part";
    writeFile(out / other, "PK\x05\x06 no local header first");

    writeFile(dir / "small", "small");
    ASSERT_EQ(runZip(zipOf(out / "next.zip", dir / "small")).state, create::JobState::Finished);
    EXPECT_EQ(partsIn(out), (std::vector<std::string>{live, other}));
}

// Output names up to 255 bytes (a Japanese one too) are created by both jobs; their part names
// fit the limit, end on a whole character and are still recognised as parts.
TEST(PartLeftovers, LongOutputNamesGetPartNamesThatFit) {
    common::IDI_CARGAR();
    TempDir dir;
    std::string japanese;
    for (int i = 0; i < 80; ++i) japanese += "日";  // 240 bytes
    const std::vector<std::string> names = {std::string(246, 'q') + ".qvr", std::string(251, 'z') + ".zip",
                                            japanese + ".zip", japanese + ".qvr", std::string(255, 'x')};
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        const std::string part = common::partNameFor((dir / name).string(), 4194304, 17);
        const std::string leaf = fs::path(part).filename().string();
        EXPECT_LE(leaf.size(), 255u);
        EXPECT_EQ(leaf.substr(leaf.size() - 16), ".4194304-17.part");
        // "." and the name's first bytes, cut between two characters.
        const std::size_t kept = leaf.size() - 1 - 16;
        EXPECT_GE(kept, 200u);
        EXPECT_EQ(leaf.substr(1, kept), name.substr(0, kept));
        if (kept < name.size()) {
            EXPECT_NE(static_cast<unsigned char>(name[kept]) & 0xC0, 0x80) << kept;
        }
        EXPECT_EQ(fs::path(part).parent_path(), dir.path());
    }
    EXPECT_EQ(common::partNameFor("d/short.qvr", 12, 0), "d/.short.qvr.12-0.part");

    writeFile(dir / "in" / "file", "contents of the file");
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        if (name.find(".zip") != std::string::npos) {
            const create::JobResult r = runZip(zipOf(dir / name, dir / "in" / "file"));
            ASSERT_EQ(r.state, create::JobState::Finished) << r.detail;
            int status = -1;
            runCommand("unzip -tq '" + (dir / name).string() + "'", &status);
            EXPECT_EQ(status, 0);
        } else {
            ArchiveRequest r;
            r.normal = {{"small", "small"}};
            EXPECT_EQ(makeArchive(dir.path(), name, r).size(), 1u);
        }
        EXPECT_TRUE(fs::is_regular_file(dir / name));
    }
    EXPECT_TRUE(partsIn(dir.path()).empty());

    // A name the file system cannot take is refused before anything is written.
    const std::string tooLong = (dir / std::string(256, 'l')).string();
    EXPECT_FALSE(common::leafFits(tooLong));
    std::string temp = "x";
    int error = 0;
    EXPECT_EQ(create::createPart(create::systemJobFiles(), tooLong, &temp, &error), nullptr);
    EXPECT_EQ(error, ENAMETOOLONG);
    EXPECT_TRUE(temp.empty());
}

}  // namespace
}  // namespace quindrell::testing
