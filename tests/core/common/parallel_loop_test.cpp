// The parallel loop: every index handed out exactly once per loop, over several loops on the same
// helpers, with runs of any length, and helpers that are let go whether or not a loop ran.

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "core/common/cores.h"

namespace quindrell::common {
namespace {

TEST(ParallelLoop, EveryIndexOnceInEveryLoop) {
    struct Case {
        std::size_t expected, run, count;
    };
    const Case cases[] = {
        {100000, 64, 100000},  // as expected
        {100000, 64, 37},      // far fewer than expected: one run
        {10, 64, 5000},        // more than expected (the caller may be alone)
        {100000, 1, 1000},     // runs of one
        {100000, 1000, 999},   // one run longer than the count
        {100000, 64, 0},       // nothing
    };
    for (const Case& c : cases) {
        ParallelLoop loop(c.expected, c.run);
        EXPECT_GE(loop.threads(), 1u);
        for (int round = 0; round < 3; ++round) {
            std::vector<std::atomic<int>> calls(c.count);
            loop.run(c.count, [&](std::size_t i) { calls[i].fetch_add(1, std::memory_order_relaxed); });
            for (std::size_t i = 0; i < c.count; ++i) ASSERT_EQ(calls[i].load(), 1) << i;
        }
    }
}

TEST(ParallelLoop, HelpersGoWhenNoLoopRan) {
    for (int i = 0; i < 20; ++i) ParallelLoop loop(1u << 20, 1);
}

}  // namespace
}  // namespace quindrell::common
