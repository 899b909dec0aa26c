// The wiper on real files: what reaches the disk, and what symbolic links may never reach.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "create/file_search.h"
#include "support/temp_dir.h"
#include "wipe/wipe_job.h"

namespace quindrell::wipe {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::runCommand;
using testing::TempDir;
using testing::writeFile;

// The machine's files with one operation held back, to look at a file after its passes or to see
// what happens when every sweep is left in the page cache.
class HoldBack final : public WipeFiles {
public:
    bool keepFiles = false;  // unlink does nothing
    bool noSync = false;     // sweeps are never synced
    Entry look(const std::string& p) override { return systemWipeFiles().look(p); }
    std::unique_ptr<WipeTarget> open(const std::string& p) override {
        auto t = systemWipeFiles().open(p);
        if (!t || !noSync) return t;
        return std::make_unique<Unsynced>(std::move(t));
    }
    bool renameNoReplace(const std::string& a, const std::string& b, bool* e) override {
        return systemWipeFiles().renameNoReplace(a, b, e);
    }
    bool unlink(const std::string& p) override { return keepFiles || systemWipeFiles().unlink(p); }
    std::string copyOnWriteType(const std::string& p) override { return systemWipeFiles().copyOnWriteType(p); }
    void pause(std::chrono::milliseconds) override {}

private:
    struct Unsynced final : WipeTarget {
        explicit Unsynced(std::unique_ptr<WipeTarget> t) : t(std::move(t)) {}
        std::int64_t size() override { return t->size(); }
        bool writeAt(std::uint64_t o, std::span<const std::uint8_t> b) override { return t->writeAt(o, b); }
        bool sync() override { return true; }
        std::unique_ptr<WipeTarget> t;
    };
};

// Expands `picked` as the wiper's selection does and destroys what it found.
std::unique_ptr<WipeJob> wipePicked(const std::vector<std::string>& picked, int level, bool rename, WipeFiles& files) {
    create::SearchCounters counters;
    std::atomic<bool> stop{false};
    const auto found = create::searchFiles(picked, counters, stop, {}, create::Links::Keep);
    auto job = std::make_unique<WipeJob>(found.files, found.bytes, WipeSettings{level, rename}, WipeTexts{}, files);
    job->run();
    return job;
}

TEST(WipeDisk, LevelTwoLeavesEveryByteFFAndTheSizeUnchanged) {
    TempDir t;
    std::vector<std::string> picked;
    for (std::size_t size : {1u, 65535u, 65536u, 300001u}) {
        const fs::path p = t / ("f" + std::to_string(size));
        writeFile(p, std::string(size, 'q'));
        picked.push_back(p.string());
    }
    HoldBack keep;
    keep.keepFiles = true;
    wipePicked(picked, 2, false, keep);
    for (const std::string& p : picked) {
        const std::string bytes = readFile(p);
        EXPECT_EQ(bytes.size(), fs::file_size(p)) << p;
        EXPECT_EQ(bytes, std::string(std::stoul(p.substr(p.rfind('f') + 1)), '\xFF')) << p;
    }
}

TEST(WipeDisk, SymbolicLinksAreRemovedThemselvesAndNothingOutsideThePickedFilesChanges) {
    TempDir t;
    // Outside the picked folder: a file, a stand-in for the home folder, and a file a link picked
    // by hand points at.
    writeFile(t / "outside/secret.txt", "outside bytes");
    writeFile(t / "home/notes.txt", "home bytes");
    writeFile(t / "home/deep/more.txt", std::string(70000, 'h'));
    writeFile(t / "outside/by_hand.txt", "target of a picked link");
    // The picked folder.
    writeFile(t / "picked/a.bin", std::string(100000, 'a'));
    writeFile(t / "picked/sub/b.bin", "b");
    fs::create_symlink(t / "outside/secret.txt", t / "picked/to_file");
    fs::create_directory_symlink(t / "home", t / "picked/to_home");
    fs::create_directory_symlink(t / "picked", t / "picked/sub/loop");
    fs::create_symlink(t / "outside/by_hand.txt", t / "hand_link");

    auto snapshot = [&](const fs::path& root) {
        std::map<std::string, std::string> m;
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (e.is_regular_file()) m[e.path().string()] = readFile(e.path());
        return m;
    };
    const auto outside = snapshot(t / "outside");
    const auto home = snapshot(t / "home");

    auto job = wipePicked({(t / "picked").string(), (t / "hand_link").string()}, 2, true, systemWipeFiles());
    EXPECT_EQ(job->destroyedCount(), 6);
    EXPECT_EQ(job->failedCount(), 0);
    EXPECT_EQ(snapshot(t / "outside"), outside);
    EXPECT_EQ(snapshot(t / "home"), home);
    EXPECT_FALSE(fs::exists(fs::symlink_status(t / "hand_link")));
    // Only the folders of the picked tree remain.
    for (const auto& e : fs::recursive_directory_iterator(t / "picked"))
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(e.path()))) << e.path();
}

// A recognisable pattern planted in files of a loop-mounted ext4 image must be gone from the
// whole image after a level-2 wipe. The same run with its sweeps left unsynced is done beside it
// (with another pattern) to show that the check would see the fault.
TEST(WipeDisk, NoCopyOfThePlantedPatternIsLeftOnALoopMountedImage) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a loop mount";
    TempDir t;
    const fs::path image = t / "disk.img";
    const fs::path mnt = t / "mnt";
    fs::create_directories(mnt);
    int status = 0;
    runCommand("truncate -s 48M '" + image.string() + "' && mkfs.ext4 -q -F '" + image.string() + "' 2>&1", &status);
    if (status != 0) GTEST_SKIP() << "mkfs.ext4 is not available";
    runCommand("mount -o loop '" + image.string() + "' '" + mnt.string() + "' 2>&1", &status);
    if (status != 0) GTEST_SKIP() << "no loop device available";
    struct Unmount {
        fs::path m;
        bool done = false;
        void now() {
            if (!done) runCommand("umount '" + m.string() + "' 2>&1");
            done = true;
        }
        ~Unmount() { now(); }
    } unmount{mnt};

    auto plant = [&](const std::string& folder, const std::string& mark) {
        std::vector<std::string> paths;
        for (std::size_t size : {1u << 20, 200000u, 65536u, 4097u}) {
            std::string bytes;
            while (bytes.size() < size) bytes += mark;
            bytes.resize(size);
            const fs::path p = mnt / folder / ("file" + std::to_string(size));
            writeFile(p, bytes);
            paths.push_back(p.string());
        }
        return paths;
    };
    const std::string wiped = "<planted pattern W-5c1e83b9f0>";
    const std::string control = "<planted pattern C-a27d6e4418>";
    const auto wipedFiles = plant("kept_secret", wiped);
    const auto controlFiles = plant("control", control);
    ::sync();

    HoldBack unsynced;
    unsynced.noSync = true;
    auto c = wipePicked(controlFiles, 2, true, unsynced);
    auto w = wipePicked(wipedFiles, 2, true, systemWipeFiles());
    EXPECT_EQ(w->destroyedCount(), 4);
    unmount.now();

    auto count = [&](const std::string& mark) {
        const std::string out = runCommand("/usr/bin/python3 -c \"import sys; print(open(sys.argv[1],'rb').read().count(sys.argv[2].encode()))\" '" +
                                           image.string() + "' '" + mark + "'");
        return std::stol(out);
    };
    EXPECT_EQ(count(wiped), 0);
    const long left = count(control);
    std::printf("copies of the pattern left by the unsynced wipe: %ld\n", left);
    EXPECT_GT(left, 0) << "without a sync per sweep the patterns never reach the disk";
}

}  // namespace
}  // namespace quindrell::wipe
