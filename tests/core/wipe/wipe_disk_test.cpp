// The wiper on real files: what reaches the disk, and what symbolic links may never reach.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "core/create/file_search.h"
#include "support/temp_dir.h"
#include "core/wipe/wipe_job.h"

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
        std::int64_t refreshSize() override { return t->refreshSize(); }
        bool writeAt(std::uint64_t o, std::span<const std::uint8_t> b) override { return t->writeAt(o, b); }
        bool sync() override { return true; }
        std::unique_ptr<WipeTarget> t;
    };
};

// Other files (the machine's by default), counting the bytes written and calling `onWrite` before
// each write.
class Counting final : public WipeFiles {
public:
    explicit Counting(WipeFiles& base = systemWipeFiles()) : base_(base) {}
    std::atomic<std::int64_t> written{0};
    std::function<void()> onWrite;
    Entry look(const std::string& p) override { return base_.look(p); }
    std::unique_ptr<WipeTarget> open(const std::string& p) override {
        auto t = base_.open(p);
        return t ? std::make_unique<Target>(std::move(t), *this) : nullptr;
    }
    bool renameNoReplace(const std::string& a, const std::string& b, bool* e) override {
        return base_.renameNoReplace(a, b, e);
    }
    bool unlink(const std::string& p) override { return base_.unlink(p); }
    std::string copyOnWriteType(const std::string& p) override { return base_.copyOnWriteType(p); }
    void pause(std::chrono::milliseconds) override {}

private:
    struct Target final : WipeTarget {
        Target(std::unique_ptr<WipeTarget> t, Counting& c) : t(std::move(t)), c(c) {}
        std::int64_t size() override { return t->size(); }
        std::int64_t refreshSize() override { return t->refreshSize(); }
        std::optional<Range> nextData(std::int64_t from) override { return t->nextData(from); }
        std::uint64_t links() override { return t->links(); }
        bool writeAt(std::uint64_t o, std::span<const std::uint8_t> b) override {
            if (c.onWrite) c.onWrite();
            c.written += static_cast<std::int64_t>(b.size());
            return t->writeAt(o, b);
        }
        bool sync() override { return t->sync(); }
        std::unique_ptr<WipeTarget> t;
        Counting& c;
    };
    WipeFiles& base_;
};

// An ext4 image of `megabytes` loop-mounted at `mnt` while the object lives; `ok` tells whether
// it could be made (root, mkfs.ext4 and a loop device are needed).
struct LoopImage {
    fs::path image, mnt;
    bool ok = false;
    std::string why;
    LoopImage(const TempDir& t, int megabytes) : image(t / "disk.img"), mnt(t / "mnt") {
        if (::geteuid() != 0) {
            why = "needs root for a loop mount";
            return;
        }
        fs::create_directories(mnt);
        int status = 0;
        runCommand("truncate -s " + std::to_string(megabytes) + "M '" + image.string() + "' && mkfs.ext4 -q -F -b 4096 '" +
                       image.string() + "' 2>&1",
                   &status);
        if (status != 0) {
            why = "mkfs.ext4 is not available";
            return;
        }
        runCommand("mount -o loop '" + image.string() + "' '" + mnt.string() + "' 2>&1", &status);
        ok = status == 0;
        if (!ok) why = "no loop device available";
    }
    void unmount() {
        if (ok) runCommand("umount '" + mnt.string() + "' 2>&1");
        ok = false;
    }
    ~LoopImage() { unmount(); }
    // Writes what the mounted file system holds in memory to the image (not every disk's).
    void sync() const {
        const int fd = ::open(mnt.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::syncfs(fd);
            ::close(fd);
        }
    }
    // Copies of `mark` in the raw image, counted by python3 (fast under the sanitizers too).
    long count(const std::string& mark) const {
        const std::string out = runCommand(
            "/usr/bin/python3 -c \"import sys; print(open(sys.argv[1],'rb').read().count(sys.argv[2].encode()))\" '" +
            image.string() + "' '" + mark + "'");
        return std::stol(out);
    }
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
    TempDir t;
    LoopImage loop(t, 48);
    if (!loop.ok) GTEST_SKIP() << loop.why;
    const fs::path& mnt = loop.mnt;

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
    loop.sync();

    HoldBack unsynced;
    unsynced.noSync = true;
    auto c = wipePicked(controlFiles, 2, true, unsynced);
    auto w = wipePicked(wipedFiles, 2, true, systemWipeFiles());
    EXPECT_EQ(w->destroyedCount(), 4);
    loop.unmount();

    EXPECT_EQ(loop.count(wiped), 0);
    const long left = loop.count(control);
    std::printf("copies of the pattern left by the unsynced wipe: %ld\n", left);
    EXPECT_GT(left, 0) << "without a sync per sweep the patterns never reach the disk";
}

// A sparse file far larger than its file system, with a secret at 1 GiB, and a 4 GiB sparse file
// holding 1 MiB: only their data are overwritten, the file system never fills, and the raw image
// keeps no copy of either.
TEST(WipeDisk, SparseFilesOnALoopMountedImageAreWipedWhereTheyHoldData) {
    TempDir t;
    LoopImage loop(t, 64);
    if (!loop.ok) GTEST_SKIP() << loop.why;
    const std::string secret = "S3CR3T-9f4e1a";  // 13 bytes
    const std::string mark = "<1 MiB of data W-77d0c2>";
    const fs::path huge = loop.mnt / "huge.bin";
    const fs::path big = loop.mnt / "big.bin";
    {
        std::string data;
        while (data.size() < (1u << 20)) data += mark;
        data.resize(1u << 20);
        int status = 0;
        runCommand("truncate -s 50G '" + huge.string() + "' && truncate -s 4G '" + big.string() + "' 2>&1", &status);
        ASSERT_EQ(status, 0);
        std::FILE* f = std::fopen(huge.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(::fseeko(f, off_t{1} << 30, SEEK_SET), 0);
        ASSERT_EQ(std::fwrite(secret.data(), 1, secret.size(), f), secret.size());
        std::fclose(f);
        f = std::fopen(big.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(::fseeko(f, off_t{3} << 30, SEEK_SET), 0);
        ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
        std::fclose(f);
    }
    loop.sync();
    ASSERT_EQ(loop.count(secret), 1);
    ASSERT_GT(loop.count(mark), 0);

    struct statvfs before {};
    ASSERT_EQ(::statvfs(loop.mnt.c_str(), &before), 0);
    std::uint64_t leastFree = before.f_bfree;
    Counting files;
    files.onWrite = [&] {
        struct statvfs now {};
        if (::statvfs(loop.mnt.c_str(), &now) == 0) leastFree = std::min<std::uint64_t>(leastFree, now.f_bfree);
    };
    auto job = wipePicked({huge.string(), big.string()}, 2, true, files);
    EXPECT_EQ(job->destroyedCount(), 2);
    EXPECT_EQ(job->failedCount(), 0);
    for (const std::string& line : job->takeLog()) EXPECT_EQ(line.find(WipeTexts{}.problem), std::string::npos) << line;
    // Two passes of two sweeps over one 4 KiB block and 1 MiB: nothing of the holes.
    EXPECT_EQ(files.written.load(), 4 * (4096 + (1 << 20)));
    EXPECT_GE(leastFree + 16, before.f_bfree) << "the sweeps allocated blocks";
    loop.unmount();
    EXPECT_EQ(loop.count(secret), 0);
    EXPECT_EQ(loop.count(mark), 0);
}

// Another program appends records (each flushed to the disk) to a file while it is overwritten:
// when it stops, the appended bytes are overwritten too and nothing of them is left on the raw
// image; when it keeps appending, the file is reported as not wholly overwritten and left in place.
TEST(WipeDisk, RecordsAppendedDuringTheSweepsAreOverwrittenOrTheFileIsReported) {
    for (const bool keepsWriting : {false, true}) {
        SCOPED_TRACE(keepsWriting ? "keeps writing" : "stops after three records");
        TempDir t;
        LoopImage loop(t, 16);
        if (!loop.ok) GTEST_SKIP() << loop.why;
        const fs::path file = loop.mnt / "live.log";
        writeFile(file, std::string(200000, 'o'));
        const int writer = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        int records = 0;
        Counting files;
        // Before each chunk the wiper writes, the writer appends a record.
        files.onWrite = [&] {
            if (!keepsWriting && records == 3) return;
            const std::string record = "<appended record " + std::to_string(records++) + " R-3b9e61>";
            ASSERT_EQ(::write(writer, record.data(), record.size()), static_cast<ssize_t>(record.size()));
            ::fdatasync(writer);
        };
        auto job = wipePicked({file.string()}, 1, false, files);
        ::close(writer);
        const std::vector<std::string> log = job->takeLog();
        if (keepsWriting) {
            EXPECT_EQ(job->destroyedCount(), 0);
            EXPECT_EQ(job->failedCount(), 1);
            EXPECT_EQ(log, std::vector<std::string>{WipeTexts{}.keptGrowing + " \"" + file.string() + "\""});
            EXPECT_TRUE(fs::exists(file));
        } else {
            EXPECT_EQ(records, 3);
            EXPECT_EQ(job->destroyedCount(), 1) << ::testing::PrintToString(log);
            EXPECT_FALSE(fs::exists(file));
            loop.unmount();
            EXPECT_EQ(loop.count("R-3b9e61>"), 0) << "appended records left on the disk";
        }
    }
}

// The same without a loop mount: a 4 GiB sparse file with 1 MiB of data is overwritten in its 1 MiB
// and keeps its holes.
TEST(WipeDisk, ASparseFileKeepsItsHoles) {
    TempDir t;
    const fs::path p = t / "sparse.bin";
    int status = 0;
    runCommand("truncate -s 4G '" + p.string() + "' && dd if=/dev/urandom of='" + p.string() +
                   "' bs=1M count=1 seek=2048 conv=notrunc status=none 2>&1",
               &status);
    ASSERT_EQ(status, 0);
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    if (st.st_blocks * 512 > (2 << 20)) GTEST_SKIP() << "this file system keeps no holes";
    const auto blocks = st.st_blocks;
    HoldBack keep;
    keep.keepFiles = true;
    Counting counting(keep);
    auto job = wipePicked({p.string()}, 2, false, counting);
    EXPECT_EQ(job->destroyedCount(), 1);
    EXPECT_EQ(counting.written.load(), 4 << 20);
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_blocks, blocks);
    EXPECT_EQ(st.st_size, std::int64_t{4} << 30);
    std::FILE* f = std::fopen(p.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string data(1 << 20, '\0');
    ASSERT_EQ(::fseeko(f, off_t{2} << 30, SEEK_SET), 0);
    ASSERT_EQ(std::fread(data.data(), 1, data.size(), f), data.size());
    std::fclose(f);
    EXPECT_EQ(data, std::string(1 << 20, '\xFF'));
}

TEST(WipeDisk, HardLinkToAFileOutsideThePickedFolderIsLeftWithItsReason) {
    TempDir t;
    writeFile(t / "outside/thesis.odt", "the only copy of the thesis");
    writeFile(t / "picked/own.txt", "own");
    fs::create_hard_link(t / "outside/thesis.odt", t / "picked/linked.odt");
    auto job = wipePicked({(t / "picked").string()}, 2, true, systemWipeFiles());
    EXPECT_EQ(readFile(t / "outside/thesis.odt"), "the only copy of the thesis");
    EXPECT_TRUE(fs::exists(t / "picked/linked.odt"));
    EXPECT_FALSE(fs::exists(t / "picked/own.txt"));
    EXPECT_EQ(job->takeLog(), (std::vector<std::string>{WipeTexts{}.hardLinks + " \"" + (t / "picked/linked.odt").string() + "\"",
                                                         "File \"own.txt\" Destroyed"}));
    EXPECT_EQ(job->destroyedCount(), 1);
    EXPECT_EQ(job->failedCount(), 1);
}

TEST(WipeDisk, AFolderAndFilesInsideItChosenTogetherAreWipedOnceEach) {
    TempDir t;
    writeFile(t / "d/a", "a");
    writeFile(t / "d/sub/b", "b");
    std::unique_ptr<WipeJob> job;
    {
        const testing::WorkingFolder inside(t.path());
        job = wipePicked({"d/sub/b", "d", (t / "d/a").string(), "./d/", "d/sub"}, 1, false, systemWipeFiles());
    }
    EXPECT_EQ(job->takeLog(), (std::vector<std::string>{"File \"b\" Destroyed", "File \"a\" Destroyed"}));
    EXPECT_EQ(job->destroyedCount(), 2);
    EXPECT_EQ(job->failedCount(), 0);
}

}  // namespace
}  // namespace quindrell::wipe
