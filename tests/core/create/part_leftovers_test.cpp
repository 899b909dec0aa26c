// A creation killed outright leaves its hidden ".NAME.PID-N.part" output behind; the next creation
// into the same folder removes such leftovers of processes that are gone, and nothing else.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "support/archive_maker.h"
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

TEST(PartLeftovers, KilledCreationsLeftoversGoAndOnlyThose) {
    const fs::path bench = fs::path(QUINDRELL_BINARY_DIR) / "bench" / "qvr-bench";
    if (!fs::exists(bench)) GTEST_SKIP() << "qvr-bench is not built";
    TempDir dir;
    const fs::path out = dir / "out";
    fs::create_directories(out);
    writeFile(dir / "big.bin", noiseBytes(48u << 20, 7));

    // kill -9 while it writes.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl(bench.c_str(), "qvr-bench", "create", (out / "a.qvr").c_str(), "--workers", "1",
                (dir / "big.bin").c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (int i = 0; i < 20000 && (partsIn(out).empty() || fs::file_size(out / partsIn(out)[0]) < 200); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the creation ended before it could be killed";
    const std::vector<std::string> left = partsIn(out);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0], ".a.qvr." + std::to_string(child) + "-0.part");

    // Look-alikes that must stay: a running job's (this process), a link, a file that is no
    // archive, a name of another form.
    const std::string mine = ".b.qvr." + std::to_string(::getpid()) + "-0.part";
    writeFile(out / mine, "RARIZO running");
    fs::create_symlink(out / left[0], out / (".c.qvr." + std::to_string(child) + "-1.part"));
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

}  // namespace
}  // namespace quindrell::testing
