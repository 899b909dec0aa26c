// The safe destination: which names are refused, folders walked without following links, targets
// created only as regular files inside the destination.

#include <gtest/gtest.h>

#include <fcntl.h>

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/extract/safe_path.h"
#include "support/temp_dir.h"

namespace quindrell::testing {
namespace {

namespace fs = std::filesystem;
using extract::NameProblem;
using extract::SafeDestination;

TEST(SafePath, NamesAreCheckedComponentByComponent) {
    const struct {
        std::string name;
        NameProblem problem;
    } cases[] = {
        {"a.txt", NameProblem::None},
        {"dir/sub/a b.txt", NameProblem::None},
        {"win\\style\\name", NameProblem::None},
        {"..a/b..", NameProblem::None},
        {"日本語/ファイル", NameProblem::None},
        {"", NameProblem::Empty},
        {"/etc/passwd", NameProblem::Absolute},
        {"\\x", NameProblem::Absolute},
        {"C:\\x", NameProblem::Absolute},
        {"..", NameProblem::ParentComponent},
        {"../x", NameProblem::ParentComponent},
        {"a/../../x", NameProblem::ParentComponent},
        {"..\\..\\x", NameProblem::ParentComponent},
        {"a/..", NameProblem::ParentComponent},
        {"a//b", NameProblem::EmptyComponent},
        {"a/", NameProblem::EmptyComponent},
        {"./a", NameProblem::None},
        {"a/./b/.", NameProblem::None},
        {".", NameProblem::Empty},
        {"./.", NameProblem::Empty},
        {"./../x", NameProblem::ParentComponent},
        {std::string("a\0b", 3), NameProblem::NulByte},
    };
    for (const auto& c : cases) EXPECT_EQ(extract::checkEntryName(c.name), c.problem) << c.name;
    EXPECT_EQ(extract::splitEntryName("a\\b/c"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(extract::splitEntryName("./a/./b/."), (std::vector<std::string>{"a", "b"}));
    // The name as listed: "." components dropped, every other byte kept.
    for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"./a.txt", "a.txt"}, {"./d/./e\\.\\f", "d/e\\f"}, {"a/.", "a"}, {".", ""}, {"./", ""},
             {"./x/", "x/"}, {".hidden/..a", ".hidden/..a"}, {"../x", "../x"}})
        EXPECT_EQ(extract::withoutDotComponents(in), out) << in;
}

TEST(SafePath, CreatesFoldersAndFilesInsideTheDestination) {
    TempDir dir;
    std::vector<std::string> log;
    SafeDestination dest((dir / "new" / "dest").string(), [&](const std::string& l) { log.push_back(l); });
    auto t = dest.prepare("a/b\\c.txt");
    ASSERT_TRUE(t.ok());
    EXPECT_FALSE(SafeDestination::leafState(t).exists);
    const fs::path file = dir / "new" / "dest" / "a" / "b" / "c.txt";
    auto c = dest.create(t);
    ASSERT_TRUE(c.part.valid()) << c.error;
    ASSERT_EQ(extract::writeAllAt(c.part.fd(), reinterpret_cast<const std::uint8_t*>("xyz"), 3, 0), 0);
    EXPECT_FALSE(fs::exists(file));  // no name until it is whole
    ASSERT_EQ(c.part.commit(false), 0);
    c.part.close();
    EXPECT_EQ(readFile(file), "xyz");
    // An existing file is seen, and stays as it is until its replacement takes its name.
    auto t2 = dest.prepare("a/b/c.txt");
    const auto st = SafeDestination::leafState(t2);
    EXPECT_TRUE(st.exists);
    EXPECT_TRUE(st.regular);
    auto c2 = dest.create(t2);
    ASSERT_TRUE(c2.part.valid());
    ASSERT_EQ(extract::writeAllAt(c2.part.fd(), reinterpret_cast<const std::uint8_t*>("new"), 3, 0), 0);
    EXPECT_EQ(readFile(file), "xyz");
    EXPECT_EQ(c2.part.commit(false), EEXIST);
    EXPECT_EQ(readFile(file), "xyz");
    ASSERT_EQ(c2.part.commit(true), 0);
    EXPECT_EQ(readFile(file), "new");
    // One that is given up leaves nothing behind, whatever stood there before.
    auto c3 = dest.create(dest.prepare("a/b/c.txt"));
    ASSERT_TRUE(c3.part.valid());
    ASSERT_EQ(extract::writeAllAt(c3.part.fd(), reinterpret_cast<const std::uint8_t*>("cut"), 3, 0), 0);
    c3.part.discard();
    EXPECT_EQ(c3.part.commit(true), EBADF);
    { auto dropped = dest.create(dest.prepare("a/b/d.txt")); }  // never committed
    EXPECT_EQ(readFile(file), "new");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(file.parent_path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"c.txt"});
    EXPECT_TRUE(log.empty());
}

// Where the file system makes no unnamed files, a part file has a hidden temporary name beside its
// final one until it is committed (renamed, or refused where the name is taken) or discarded.
TEST(SafePath, WithoutUnnamedFilesAPartHasAHiddenTemporaryName) {
    TempDir dir;
    auto folder = std::make_shared<const extract::UniqueFd>(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
    const std::string longLeaf(250, 'l');
    for (const std::string& leaf : {std::string("f.txt"), longLeaf}) {
        SCOPED_TRACE(leaf.size());
        std::atomic<bool> refused{true};
        int error = -1;
        extract::PartFile part = extract::makePartFile(folder, leaf, &error, &refused);
        ASSERT_TRUE(part.valid()) << error;
        ASSERT_EQ(extract::writeAllAt(part.fd(), reinterpret_cast<const std::uint8_t*>("abc"), 3, 0), 0);
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(names[0].front(), '.');
        EXPECT_LE(names[0].size(), 255u);
        EXPECT_EQ(names[0].substr(names[0].size() - 5), ".part");
        writeFile(dir / leaf, "taken");
        EXPECT_EQ(part.commit(false), EEXIST);
        EXPECT_EQ(readFile(dir / leaf), "taken");
        ASSERT_EQ(part.commit(true), 0);
        EXPECT_EQ(readFile(dir / leaf), "abc");
        fs::remove(dir / leaf);
        // Discarded, and dropped without a commit: nothing is left.
        extract::PartFile cut = extract::makePartFile(folder, leaf, &error, &refused);
        ASSERT_TRUE(cut.valid());
        cut.discard();
        { extract::PartFile dropped = extract::makePartFile(folder, leaf, &error, &refused); }
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

TEST(SafePath, SymbolicLinksInTheDestinationAreNeverFollowed) {
    TempDir dir;
    const fs::path outside = dir / "outside";
    const fs::path d = dir / "dest";
    fs::create_directories(outside);
    fs::create_directories(d / "real");
    fs::create_symlink(outside, d / "out");                  // folder link leading out
    fs::create_symlink(outside / "f", d / "real" / "leaf");  // dangling file link leading out
    fs::create_symlink(d / "real", d / "inner");             // even a link that stays inside
    std::vector<std::string> log;
    SafeDestination dest(d.string(), [&](const std::string& l) { log.push_back(l); });

    auto t = dest.prepare("out/x");
    EXPECT_EQ(t.problem, NameProblem::SymbolicLink);
    EXPECT_FALSE(dest.create(t).part.valid());
    auto t2 = dest.prepare("out/deeper/x");
    EXPECT_EQ(t2.problem, NameProblem::SymbolicLink);
    EXPECT_EQ(dest.prepare("inner/x").problem, NameProblem::SymbolicLink);

    auto leaf = dest.prepare("real/leaf");
    ASSERT_TRUE(leaf.ok());
    auto c = dest.create(leaf);
    EXPECT_FALSE(c.part.valid());
    EXPECT_TRUE(c.refused);
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(fs::is_symlink(d / "real" / "leaf"));
    EXPECT_EQ(log.size(), 4u);
    for (const auto& l : log) EXPECT_EQ(l.rfind("Rechazado: \"", 0), 0u) << l;

    EXPECT_FALSE(dest.acceptName("../escape"));
    EXPECT_EQ(log.back(), "Rechazado: \"../escape\" (componente de ruta \"..\")");
}

TEST(SafePath, AFolderOrPipeAtTheTargetIsNotOpened) {
    TempDir dir;
    SafeDestination dest((dir / "d").string());
    fs::create_directories(dir / "d" / "folder");
    int status = -1;
    runCommand("mkfifo '" + (dir / "d" / "pipe").string() + "'", &status);
    ASSERT_EQ(status, 0);
    auto c = dest.create(dest.prepare("folder"));
    EXPECT_FALSE(c.part.valid());
    EXPECT_FALSE(c.refused);
    auto p = dest.create(dest.prepare("pipe"));  // must not block
    EXPECT_FALSE(p.part.valid());
    EXPECT_FALSE(p.refused);
}

// The table of descriptors grows as asked, no further than the soft limit, and no descriptor stays
// open (read from the kernel's own account of the process).
TEST(SafePath, ReservingDescriptorsGrowsTheTableAndLeavesNothingOpen) {
    auto statusField = [](const std::string& key) {
        std::ifstream in("/proc/self/status");
        for (std::string line; std::getline(in, line);)
            if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
        return -1L;
    };
    auto openCount = [] {
        long n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
        return n;
    };
    rlimit lim{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
    const long before = openCount();
    const long want = static_cast<long>(std::min<rlim_t>(lim.rlim_cur, 700));
    extract::reserveDescriptors(700);
    EXPECT_GE(statusField("FDSize"), want);
    EXPECT_EQ(openCount(), before);
    extract::reserveDescriptors(0);
    extract::reserveDescriptors(1u << 30);  // beyond the limit: only as far as the limit
    EXPECT_EQ(openCount(), before);
}

}  // namespace
}  // namespace quindrell::testing
