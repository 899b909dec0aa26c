// Prefaulting: the bytes stay as they were, whatever the range's edges, and the whole pages of the
// range are present afterwards (where the system can).

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <numeric>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "core/common/prefault.h"

namespace quindrell::common {
namespace {

const std::size_t kPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

TEST(Prefault, LeavesTheBytesAsTheyAre) {
    std::vector<std::uint8_t> bytes(5 * kPage + 123);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const std::vector<std::uint8_t> want = bytes;
    struct Case {
        std::size_t offset, size;
    };
    const Case cases[] = {
        {0, 0}, {1, 10}, {3, kPage}, {0, bytes.size()}, {kPage - 1, 2 * kPage + 2}, {bytes.size() - 5, 5},
    };
    for (const Case& c : cases) {
        prefault(bytes.data() + c.offset, c.size);
        EXPECT_EQ(bytes, want) << c.offset << " + " << c.size;
    }
}

TEST(Prefault, MakesTheWholePagesOfTheRangePresent) {
    const std::size_t pages = 8;
    void* map = ::mmap(nullptr, pages * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto* base = static_cast<std::uint8_t*>(map);
    std::vector<unsigned char> present(pages);
    ASSERT_EQ(::mincore(map, pages * kPage, present.data()), 0);
    EXPECT_EQ(std::accumulate(present.begin(), present.end(), 0), 0);
    // From the middle of page 1 to the middle of page 6: pages 2 to 5 are whole.
    prefault(base + kPage + kPage / 2, 5 * kPage);
    ASSERT_EQ(::mincore(map, pages * kPage, present.data()), 0);
    if (std::accumulate(present.begin(), present.end(), 0) == 0) {
        ::munmap(map, pages * kPage);
        GTEST_SKIP() << "this kernel does not populate ranges";
    }
    for (std::size_t p = 0; p < pages; ++p) EXPECT_EQ(present[p] & 1, p >= 2 && p <= 5 ? 1 : 0) << "page " << p;
    ::munmap(map, pages * kPage);
}

}  // namespace
}  // namespace quindrell::common
