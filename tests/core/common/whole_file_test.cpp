// Outputs that appear whole or not at all: each temporary rule keeps its name and permissions, the
// output appears under its final name only once committed, and a failure at any step leaves
// nothing behind in the folder.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/common/whole_file.h"
#include "support/temp_dir.h"

namespace quindrell::common {
namespace {

namespace fs = std::filesystem;

// The order of directory iteration is unspecified, so a caller expecting several names sorts them
// or compares just the count. Dot files are listed too, which is how a forgotten temporary file
// would show up.
std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

// A file that cannot be opened reads as an empty string, so a missing output fails the comparison
// with its expected text instead of throwing.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The umask of the process while it lives.
struct Umask {
    // umask() can be read only by setting it: the call returns the old mask, which the destructor
    // puts back. The mask belongs to the whole process, not to one thread.
    explicit Umask(mode_t m) : previous(::umask(m)) {}
    ~Umask() { ::umask(previous); }
    mode_t previous;
};

TempRule hiddenRule() {
    TempRule rule;
    // The name depends on the folder and the attempt number, not on the output's own name, so a
    // test can occupy the names beforehand.
    rule.name = [](const std::string& path, unsigned attempt) {
        return fs::path(path).parent_path().string() + "/.hidden-" + std::to_string(attempt) + ".tmp";
    };
    // Attempts 0, 1 and 2, the same three names that the "every temporary name taken" case
    // creates.
    rule.tries = 3;
    rule.mode = 0666;
    return rule;
}

TEST(WholeOutput, AppearsOnlyWhenCommittedWithTheRulesNameAndPermissions) {
    // Under a common mask of 022, 0666 would become 0644 and the two rules could not be told
    // apart.
    const Umask mask(0);  // so that the modes of the two rules differ on disk
    struct Case {
        const char* what;
        TempRule rule;
        std::string tempPrefix, tempSuffix;
        mode_t mode;
    };
    const std::string pid = std::to_string(::getpid());
    const Case cases[] = {
        {"parts", TempRule::parts(), ".out.bin." + pid + "-", ".part", 0644},
        {"hidden", hiddenRule(), ".hidden-0", ".tmp", 0666},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir dir;
        const fs::path final = dir / "out.bin";
        // The unnamed stream closes at the end of the statement, so "old" is on disk before the
        // output is created.
        std::ofstream(final) << "old";
        const std::string big(3u << 20, 'b');  // larger than the write buffer
        {
            WholeOutput out(c.rule);
            ASSERT_TRUE(out.create(final.string()));
            const std::string leaf = fs::path(out.tempPath()).filename().string();
            EXPECT_EQ(leaf.rfind(c.tempPrefix, 0), 0u) << leaf;
            EXPECT_TRUE(leaf.ends_with(c.tempSuffix)) << leaf;
            EXPECT_TRUE(out.write(std::span(reinterpret_cast<const std::uint8_t*>("new "), 4)));
            EXPECT_TRUE(out.write(std::span(reinterpret_cast<const std::uint8_t*>(big.data()), big.size())));
            EXPECT_EQ(readFile(final), "old");  // nothing seen before the commit
            ASSERT_TRUE(out.commit());
        }
        EXPECT_EQ(readFile(final), "new " + big);
        struct stat st {};
        ASSERT_EQ(::stat(final.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.mode);
        // The temporary name must be gone as well, since the rename moves the file rather than
        // copying it.
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"out.bin"});
    }
}

TEST(WholeOutput, EveryFailureLeavesTheFolderAsItWas) {
    testing::TempDir dir;
    fs::create_directory(dir / "taken");
    fs::create_directory(dir / "full");
    {
        // Leaving the block destroys the output without a commit, and that alone has to remove its
        // temporary file.
        SCOPED_TRACE("not committed");
        WholeOutput out;
        ASSERT_TRUE(out.create((dir / "a").string()));
        out.write(std::span(reinterpret_cast<const std::uint8_t*>("x"), 1));
    }
    {
        SCOPED_TRACE("the final name is a folder: the rename fails");
        WholeOutput out(hiddenRule());
        ASSERT_TRUE(out.create((dir / "taken").string()));
        out.write(std::span(reinterpret_cast<const std::uint8_t*>("x"), 1));
        EXPECT_FALSE(out.commit());
        EXPECT_TRUE(out.failed());
    }
    {
        SCOPED_TRACE("every temporary name taken");
        for (unsigned i = 0; i < 3; ++i) std::ofstream(dir / "full" / (".hidden-" + std::to_string(i) + ".tmp"));
        WholeOutput out(hiddenRule());
        EXPECT_FALSE(out.create((dir / "full" / "b").string()));
        // A commit after a failed create must fail too, and the three files that were there first
        // must survive it.
        EXPECT_FALSE(out.commit());
        EXPECT_EQ(namesIn(dir / "full").size(), 3u);
    }
    {
        SCOPED_TRACE("no such folder");
        WholeOutput out;
        EXPECT_FALSE(out.create((dir / "missing" / "c").string()));
    }
    {
        SCOPED_TRACE("a final name longer than a file name may be");
        WholeOutput out;
        // Common Linux file systems allow 255 bytes in a name, so 256 is one too many.
        EXPECT_FALSE(out.create((dir / std::string(256, 'n')).string()));
    }
    std::vector<std::string> names = namesIn(dir.path());
    // Sorted because the listing order is unspecified; "full" and "taken" are the folders made at
    // the start.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"full", "taken"}));
}

}  // namespace
}  // namespace quindrell::common
