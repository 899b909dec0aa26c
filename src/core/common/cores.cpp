#include "common/cores.h"

#include <algorithm>
#include <exception>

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

ParallelLoop::ParallelLoop(std::size_t expectedCount, std::size_t run) : run_(std::max<std::size_t>(run, 1)) {
    constexpr unsigned kMaxThreads = 8;
    const std::size_t runs = expectedCount / run_ + (expectedCount % run_ != 0);
    const unsigned threads = static_cast<unsigned>(std::min<std::size_t>({usableCores(), kMaxThreads, runs / 4 + 1}));
    helpers_.reserve(threads - 1);
    for (unsigned t = 1; t < threads; ++t) helpers_.emplace_back([this] { help(); });
}

ParallelLoop::~ParallelLoop() {
    {
        std::lock_guard lock(mutex_);
        end_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : helpers_) t.join();
}

void ParallelLoop::help() {
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return end_ || loop_ != seen; });
        if (end_) return;
        seen = loop_;
        lock.unlock();
        take();
        lock.lock();
        if (--busy_ == 0) idle_.notify_one();
    }
}

void ParallelLoop::take() {
    for (std::size_t first = next_.fetch_add(run_); first < count_; first = next_.fetch_add(run_)) {
        const std::size_t end = std::min(first + run_, count_);
        for (std::size_t i = first; i < end; ++i) (*work_)(i);
    }
}

void ParallelLoop::run(std::size_t count, const std::function<void(std::size_t)>& work) {
    if (count == 0) return;
    {
        std::lock_guard lock(mutex_);
        work_ = &work;
        count_ = count;
        next_ = 0;
        busy_ = static_cast<unsigned>(helpers_.size());
        ++loop_;
    }
    wake_.notify_all();
    // Work that throws on this thread ends the loop early, once the helpers are out of it.
    std::exception_ptr failure;
    try {
        take();
    } catch (...) {
        failure = std::current_exception();
        next_ = count_;
    }
    {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return busy_ == 0; });
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace quindrell
