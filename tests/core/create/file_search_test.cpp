#include "core/create/file_search.h"

#include <atomic>
#include <thread>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace fs = std::filesystem;
using quindrell::create::searchFiles;
using quindrell::create::SearchCounters;
using quindrell::testing::runCommand;
using quindrell::testing::TempDir;
using quindrell::testing::writeFile;

namespace {

std::vector<std::string> relative(const std::vector<std::string>& files, const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.substr(root.string().size() + 1));
    return out;
}

}  // namespace

TEST(FileSearch, FolderFilesComeBeforeSubfoldersInNameOrderAndHiddenNamesAreSkipped) {
    TempDir t;
    fs::path d = t / "pick";
    fs::create_directories(d / "b_sub" / "deep");
    fs::create_directories(d / "a_sub");
    fs::create_directories(d / ".hidden_dir");
    writeFile(d / "zeta.txt", "zz");
    writeFile(d / "Alpha.txt", "a");
    writeFile(d / "mid", "");
    writeFile(d / ".dotfile", "hidden");
    writeFile(d / ".hidden_dir" / "x", "hidden too");
    writeFile(d / "b_sub" / "f1", "123");
    writeFile(d / "b_sub" / "deep" / "f2", "4567");
    writeFile(d / "a_sub" / "g", "89");
    ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);

    SearchCounters counters;
    std::atomic<bool> stop{false};
    auto result = searchFiles({d.string()}, counters, stop);
    std::vector<std::string> expected = {"pick/Alpha.txt", "pick/mid", "pick/zeta.txt",
                                         "pick/a_sub/g", "pick/b_sub/f1", "pick/b_sub/deep/f2"};
    EXPECT_EQ(relative(result.files, t.path()), expected);
    EXPECT_EQ(result.bytes, 1 + 0 + 2 + 2 + 3 + 4);
    EXPECT_EQ(counters.files.load(), 6);
    EXPECT_EQ(counters.bytes.load(), 12);
    EXPECT_EQ(counters.errors.load(), 0);
    EXPECT_EQ(result.hidden, 2) << "\".dotfile\" and \".hidden_dir\", whose content is not looked at";
    EXPECT_EQ(counters.hidden.load(), 2);
    EXPECT_TRUE(counters.finished.load());
    EXPECT_EQ(counters.nextPath.load(), 1);
}

TEST(FileSearch, PickedFilesFoldersAndErrorsInPickOrder) {
    TempDir t;
    writeFile(t / "one", "1");
    fs::create_directories(t / "dir");
    writeFile(t / "dir" / "two", "22");
    writeFile(t / "locked", "secret");
    ::chmod((t / "locked").c_str(), 0);
    bool rootCanRead = ::access((t / "locked").c_str(), R_OK) == 0;

    SearchCounters counters;
    std::atomic<bool> stop{false};
    auto result = searchFiles({(t / "dir").string() + "/", (t / "missing").string(),
                               (t / "one").string(), (t / "locked").string()},
                              counters, stop);
    auto errors = counters.errorLinesCopy();
    if (rootCanRead) {
        EXPECT_EQ(result.files.size(), 3u);
        ASSERT_EQ(errors.size(), 1u);
    } else {
        EXPECT_EQ(relative(result.files, t.path()), (std::vector<std::string>{"dir/two", "one"}));
        ASSERT_EQ(errors.size(), 2u);
        EXPECT_EQ(errors[1], "The file cannot be opened: [" + (t / "locked").string() + "]");
    }
    std::string missingLine = "[";
    missingLine.append((t / "missing").string()).append("] is not a file or a directory.");
    EXPECT_EQ(errors[0], missingLine);
    EXPECT_EQ(counters.errors.load(), static_cast<int>(errors.size()));
}

TEST(FileSearch, SymbolicLinksAreFollowedAndLoopsEnd) {
    TempDir t;
    fs::path d = t / "root";
    fs::create_directories(d / "real");
    writeFile(d / "real" / "f", "x");
    fs::create_directory_symlink("../real", d / "real" / "loop");  // points at its own parent
    fs::create_directory_symlink(d / "real", d / "zlink");
    fs::create_symlink(d / "real" / "f", d / "filelink");
    fs::create_symlink(d / "nowhere", d / "dangling");

    SearchCounters counters;
    std::atomic<bool> stop{false};
    auto result = searchFiles({d.string()}, counters, stop);
    // A link back to a folder being walked ends at once, under either name; "zlink" is walked
    // like a folder of its own although "real" was walked already.
    EXPECT_EQ(relative(result.files, t.path()),
              (std::vector<std::string>{"root/filelink", "root/real/f", "root/zlink/f"}));
    EXPECT_TRUE(counters.finished.load());
}

// A link to a folder that sorts before the folder gives its files under both names, whichever
// comes first; so do two links to one folder elsewhere.
TEST(FileSearch, FolderReachedTwiceIsListedUnderEachName) {
    TempDir t;
    fs::path d = t / "tree";
    fs::create_directories(d / "sub");
    writeFile(d / "sub" / "file.txt", "x");
    fs::create_directory_symlink("sub", d / "a_link");
    fs::create_directories(t / "other");
    writeFile(t / "other" / "o", "o");
    fs::create_directory_symlink(t / "other", d / "l1");
    fs::create_directory_symlink(t / "other", d / "l2");
    SearchCounters counters;
    std::atomic<bool> stop{false};
    auto result = searchFiles({d.string()}, counters, stop);
    EXPECT_EQ(relative(result.files, t.path()), (std::vector<std::string>{"tree/a_link/file.txt", "tree/l1/o",
                                                                          "tree/l2/o", "tree/sub/file.txt"}));
}

TEST(FileSearch, LinkedFolderIsWalkedLikeAFolder) {
    TempDir t;
    fs::create_directories(t / "elsewhere");
    writeFile(t / "elsewhere" / "e", "e");
    fs::create_directories(t / "pick");
    fs::create_directory_symlink(t / "elsewhere", t / "pick" / "link");
    SearchCounters counters;
    std::atomic<bool> stop{false};
    auto result = searchFiles({(t / "pick").string()}, counters, stop);
    EXPECT_EQ(relative(result.files, t.path()), (std::vector<std::string>{"pick/link/e"}));
}

TEST(FileSearch, StopRequestEndsTheWalk) {
    TempDir t;
    writeFile(t / "a", "a");
    SearchCounters counters;
    std::atomic<bool> stop{true};
    auto result = searchFiles({t.path().string()}, counters, stop);
    EXPECT_TRUE(result.stopped);
    EXPECT_TRUE(result.files.empty());
    EXPECT_FALSE(counters.finished.load());
}

// A stop that comes while the pool still looks at folders ends the walk at once, and the folders
// it leaves half looked at stay until every thread has ended (the sanitizer runs see any that
// does not). The stop comes after a different number of folders each round.
TEST(FileSearch, StopDuringTheWalkEndsItWhateverTheThreadsAreDoing) {
    TempDir t;
    std::mt19937 rng(7);
    std::vector<fs::path> folders{t / "tree"};
    for (int i = 0; i < 400; ++i) {
        folders.push_back(folders[rng() % folders.size()] / ("d" + std::to_string(i)));
        fs::create_directories(folders.back());
        writeFile(folders.back() / "f", "x");
    }
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        SearchCounters counters;
        std::atomic<bool> stop{false}, done{false};
        std::thread stopper([&] {
            while (!done.load() && counters.folders.load() < 5 + round * 10) std::this_thread::yield();
            stop = true;
        });
        const auto result = searchFiles({(t / "tree").string()}, counters, stop);
        done = true;
        stopper.join();
        if (!result.stopped) EXPECT_EQ(result.files.size(), 400u);
    }
}

// A folder of more entries than one window of the threads that look at them: the same names in
// the same order with the same sizes as a walk by name order would give, whatever thread looked
// at which entry. Files, subfolders, a link and entries that are skipped are spread over it.
TEST(FileSearch, LargeFolderGivesItsEntriesInNameOrder) {
    TempDir t;
    const fs::path d = t / "big";
    fs::create_directories(d);
    std::vector<std::pair<std::string, std::int64_t>> files;  // the walk's order: name order
    std::vector<std::string> subfolders;
    for (int i = 5000; i-- > 0;) {  // made in reverse order
        char name[16];
        std::snprintf(name, sizeof name, "e%05d", i);
        if (i % 1000 == 7) {
            fs::create_directories(d / name);
            writeFile(d / name / "inner", std::string(static_cast<std::size_t>(i % 13), 'i'));
            subfolders.push_back(name);
        } else if (i % 997 == 3) {
            fs::create_symlink(d / "nowhere", d / name);  // dangling: skipped
        } else if (i % 991 == 5) {
            ASSERT_EQ(::mkfifo((d / name).c_str(), 0600), 0);  // neither file nor folder: skipped
        } else {
            writeFile(d / name, std::string(static_cast<std::size_t>(i % 17), 'x'));
            files.emplace_back(name, i % 17);
        }
    }
    std::sort(files.begin(), files.end());
    std::sort(subfolders.begin(), subfolders.end());
    std::vector<std::string> expected;
    std::int64_t bytes = 0;
    for (const auto& [name, size] : files) {
        expected.push_back("big/" + name);
        bytes += size;
    }
    for (const std::string& s : subfolders) {
        expected.push_back("big/" + s + "/inner");
        bytes += std::stoi(s.substr(1)) % 13;
    }

    SearchCounters counters;
    std::atomic<bool> stop{false};
    auto result = searchFiles({d.string()}, counters, stop);
    EXPECT_EQ(relative(result.files, t.path()), expected);
    EXPECT_EQ(result.bytes, bytes);
    EXPECT_EQ(counters.files.load(), static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(counters.errors.load(), 0);
}

// A tree of many folders, which the walk reads on several threads at once: the files, sizes and
// counters in the order of a walk by one thread, as Python's os.scandir gives it (byte order of
// names, a folder's files before its subfolders, links followed, a link back to a folder on the
// way down left out).
TEST(FileSearch, ManyFoldersComeInTheOrderOfOneWalk) {
    TempDir t;
    const fs::path root = t / "tree";
    std::mt19937 rng(45);
    std::vector<fs::path> folders{root};
    fs::create_directories(root);
    for (int i = 0; i < 150; ++i) {
        const fs::path parent = folders[rng() % folders.size()];
        folders.push_back(parent / ("d" + std::to_string(rng() % 1000)));
        fs::create_directories(folders.back());
    }
    for (int i = 0; i < 1500; ++i) {
        const fs::path folder = folders[rng() % folders.size()];
        writeFile(folder / ("f" + std::to_string(rng() % 100000)), std::string(rng() % 50, 'x'));
    }
    for (int i = 0; i < 6; ++i) {
        const fs::path from = folders[1 + rng() % (folders.size() - 1)];
        const fs::path to = folders[1 + rng() % (folders.size() - 1)];
        std::error_code ec;
        fs::create_directory_symlink(to, from / ("L" + std::to_string(i)), ec);
        fs::create_directory_symlink(root, from / ("up" + std::to_string(i)), ec);  // a loop
    }
    const std::string oracle =
        "import os, sys\n"
        "out = []\n"
        "def walk(path, up):\n"
        "    es = sorted((e for e in os.scandir(path) if not e.name.startswith('.')), key=lambda e: e.name.encode())\n"
        "    subs = []\n"
        "    for e in es:\n"
        "        st = os.stat(e.path)\n"
        "        if os.path.isdir(e.path):\n"
        "            if (st.st_dev, st.st_ino) not in up: subs.append((e.path, (st.st_dev, st.st_ino)))\n"
        "        elif os.path.isfile(e.path): out.append('%d %s' % (st.st_size, e.path))\n"
        "    for p, i in subs: walk(p, up | {i})\n"
        "st = os.stat(sys.argv[1])\n"
        "walk(sys.argv[1], {(st.st_dev, st.st_ino)})\n"
        "print('\\n'.join(out))\n";
    writeFile(t / "oracle.py", oracle);
    const std::string expected = runCommand("python3 '" + (t / "oracle.py").string() + "' '" + root.string() + "'");

    SearchCounters counters;
    std::atomic<bool> stop{false};
    auto result = searchFiles({root.string()}, counters, stop);
    std::string got;
    std::int64_t bytes = 0;
    for (const std::string& f : result.files) {
        const auto size = static_cast<std::int64_t>(fs::file_size(f));
        got += std::to_string(size) + " " + f + "\n";
        bytes += size;
    }
    EXPECT_EQ(got, expected);
    EXPECT_GT(result.files.size(), 1500u);  // the linked folders' files come twice
    EXPECT_EQ(result.bytes, bytes);
    EXPECT_EQ(counters.files.load(), static_cast<std::int32_t>(result.files.size()));
    EXPECT_EQ(counters.errors.load(), 0);
}
