// What the creation job keeps of its listed files: every path and name must come back exactly as
// the caller gave them, whatever they look like, and the identity set must answer as a plain set.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/create/listed_files.h"

namespace quindrell::testing {
namespace {

using create::FileIdSet;
using create::ListedPaths;
using create::PageArena;

TEST(ListedPaths, GivesBackEveryPathAndNameAsListed) {
    struct Case {
        std::string path, name;
    };
    const std::vector<Case> cases = {
        {"/base/a/one.txt", "a/one.txt"},          // ordinary: the name ends the path
        {"/base/a/two.txt", "a/two.txt"},          // same folder
        {"/base/a/sub/x", "sub/x"},                // a name cut deeper than the last file's
        {"/base/a/three", "a/three"},              // back to a folder met before, not the last one
        {"/base/b/f", "f"},                        // the name is the last component only
        {"/base/b/g", "/base/b/g"},                // the name is the whole path
        {"/base/b/h", ""},                         // an empty name
        {"/base/b/i", "renamed/i"},                // a name that is not the end of its path
        {"/base/b/j", "b/j "},                     // nor is this one (a trailing space)
        {"/base/b/k", "ase/b/k"},                  // cut in the middle of a component
        {"relative", "relative"},                  // no folder at all
        {"/top", "top"},                           // the root folder
        {"/base/b/", "b/"},                        // an empty last component
        {"/base/ñ/日本.txt", "ñ/日本.txt"},          // bytes beyond ASCII
        {"", ""},
    };
    ListedPaths list;
    list.reserve(cases.size(), 64);
    for (const Case& c : cases) list.add(c.path, c.name);
    ASSERT_EQ(list.size(), cases.size());
    std::string reused = "left over from before, longer than any path here";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].path + " | " + cases[i].name);
        EXPECT_EQ(list.path(i), cases[i].path);
        list.pathInto(i, reused);
        EXPECT_EQ(reused, cases[i].path);
        EXPECT_EQ(list.name(i), cases[i].name);
        EXPECT_EQ(list.nameSize(i), cases[i].name.size());
    }
    list.clear();
    EXPECT_TRUE(list.empty());
    list.add("/again/x", "x");
    EXPECT_EQ(list.path(0), "/again/x");
    EXPECT_EQ(list.name(0), "x");
}

TEST(ListedPaths, ManyFilesInManyFoldersComeBackInOrder) {
    std::mt19937 gen(7);
    std::vector<std::pair<std::string, std::string>> files;
    for (int d = 0; d < 300; ++d) {
        const std::string folder = "/data/set " + std::to_string(d % 17) + "/d" + std::to_string(d) + "/";
        const int count = static_cast<int>(gen() % 40);
        for (int f = 0; f < count; ++f) {
            const std::string leaf = "file" + std::string(gen() % 30, 'x') + std::to_string(f);
            files.emplace_back(folder + leaf, (gen() % 5 == 0 ? "other/" : "d" + std::to_string(d) + "/") + leaf);
        }
    }
    ListedPaths list;
    for (const auto& [path, name] : files) list.add(path, name);
    ASSERT_EQ(list.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        ASSERT_EQ(list.path(i), files[i].first) << i;
        ASSERT_EQ(list.name(i), files[i].second) << i;
    }
}

TEST(FileIdSet, AnswersAsASetOfPairs) {
    std::mt19937_64 gen(11);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ids;
    std::set<std::pair<std::uint64_t, std::uint64_t>> oracle;
    const std::uint64_t devices[] = {0, 2049, 2050, 66306, ~std::uint64_t{0}};
    for (int i = 0; i < 2000; ++i) {
        const std::pair id{devices[gen() % 5], gen() % 3000};
        ids.push_back(id);
        ids.push_back(id);  // duplicates are harmless
        oracle.insert(id);
    }
    FileIdSet set;
    EXPECT_FALSE(set.contains(0, 0));
    set.assign(ids);
    for (std::uint64_t d : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{2049}, std::uint64_t{2050},
                            std::uint64_t{66306}, std::uint64_t{70000}, ~std::uint64_t{0}})
        for (std::uint64_t ino = 0; ino < 3100; ++ino)
            ASSERT_EQ(set.contains(d, ino), oracle.count({d, ino}) == 1) << d << " " << ino;
    set.clear();
    EXPECT_FALSE(set.contains(oracle.begin()->first, oracle.begin()->second));
}

TEST(PageArena, BytesStayInPlaceAcrossThreads) {
    PageArena arena;
    constexpr int kThreads = 4, kEach = 3000;
    std::vector<std::vector<std::pair<std::uint8_t*, std::size_t>>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::size_t n = (i * 37 + t) % 700 + (i % 500 == 0 ? (1u << 20) + 1 : 0);  // some larger than a chunk
                std::uint8_t* p = arena.take(n);
                std::memset(p, (t * 31 + i) & 0xFF, n);
                taken[t].emplace_back(p, n);
            }
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kEach; ++i) {
            const auto [p, n] = taken[t][i];
            const auto want = static_cast<std::uint8_t>((t * 31 + i) & 0xFF);
            for (std::size_t k = 0; k < n; k += 97) ASSERT_EQ(p[k], want) << t << " " << i;
            if (n > 0) {
                ASSERT_EQ(p[n - 1], want);
            }
        }
    }
    arena.clear();
    std::uint8_t* again = arena.take(10);
    again[9] = 1;
    EXPECT_EQ(again[9], 1);
}

}  // namespace
}  // namespace quindrell::testing
