#include "common/cores.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace quindrell {

unsigned usableCores() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

void forEachInParallel(std::size_t count, std::size_t run, const std::function<void(std::size_t)>& work) {
    constexpr unsigned kMaxThreads = 8;
    run = std::max<std::size_t>(run, 1);
    const std::size_t runs = (count + run - 1) / run;
    // A thread is worth starting for a few runs at least.
    const unsigned threads = static_cast<unsigned>(std::min<std::size_t>({usableCores(), kMaxThreads, runs / 4 + 1}));
    std::atomic<std::size_t> next{0};
    const auto take = [&] {
        for (std::size_t first = next.fetch_add(run); first < count; first = next.fetch_add(run)) {
            const std::size_t end = std::min(first + run, count);
            for (std::size_t i = first; i < end; ++i) work(i);
        }
    };
    std::vector<std::jthread> helpers;
    for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(take);
    take();
}

}  // namespace quindrell
