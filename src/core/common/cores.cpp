/*
 * Counts the processors open to the process and shares index loops among detached helper threads
 * and the caller. Each run() publishes the loop under the mutex, wakes the helpers, works
 * alongside them and waits until they have all reported back. The loop's state exists once per
 * object, so calls to run() on one object must not overlap.
 */
#include "core/common/cores.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace quindrell::common {

unsigned usableCores() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
#endif
    // hardware_concurrency may return 0 when the number is unknown.
    return std::max(1u, std::thread::hardware_concurrency());
}

ParallelLoop::ParallelLoop(std::size_t expectedCount, std::size_t run)
    : shared_(std::make_shared<Shared>(std::max<std::size_t>(run, 1))) {
    constexpr unsigned kMaxThreads = 8;
    const std::size_t r = shared_->run;
    const std::size_t runs = expectedCount / r + (expectedCount % r != 0);
    // One thread per four runs, plus one: 1000 indexes in runs of 100 make 10 runs and 10 / 4 + 1
    // = 3 threads, so two helpers.
    const unsigned threads = static_cast<unsigned>(std::min<std::size_t>({usableCores(), kMaxThreads, runs / 4 + 1}));
    // A thread the system refuses leaves the loops to those there are.
    try {
        // Each thread holds its own reference to Shared, since a detached helper may outlive the
        // ParallelLoop.
        for (; helpers_ + 1 < threads; ++helpers_) std::thread([shared = shared_] { shared->help(); }).detach();
    } catch (const std::system_error&) {
    }
}

ParallelLoop::~ParallelLoop() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->end = true;
    }
    shared_->wake.notify_all();
}

void ParallelLoop::Shared::help() {
    // Loops are numbered from 1, so a helper that starts late still joins the loop already
    // published, and run() waits for it.
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [&] { return end || loop != seen; });
        if (end) return;
        seen = loop;
        lock.unlock();
        take();
        lock.lock();
        if (--busy == 0) idle.notify_one();
    }
}

void ParallelLoop::Shared::take() {
    // fetch_add hands each run to one thread only; the last run is cut off at count.
    for (std::size_t first = next.fetch_add(run); first < count; first = next.fetch_add(run)) {
        const std::size_t last = std::min(first + run, count);
        for (std::size_t i = first; i < last; ++i) (*work)(i);
    }
}

void ParallelLoop::run(std::size_t count, const std::function<void(std::size_t)>& work) {
    if (count == 0) return;
    Shared& s = *shared_;
    {
        std::lock_guard lock(s.mutex);
        s.work = &work;
        s.count = count;
        s.next = 0;
        s.busy = helpers_;
        ++s.loop;
    }
    s.wake.notify_all();
    // Work that throws on this thread ends the loop early, once the helpers are out of it.
    std::exception_ptr failure;
    try {
        s.take();
    } catch (...) {
        failure = std::current_exception();
        // Further claims now start at count or beyond, so the helpers stop after the run they
        // hold.
        s.next = count;
    }
    {
        std::unique_lock lock(s.mutex);
        // Needed after a failure too: helpers read work, which points to the caller's function.
        s.idle.wait(lock, [&s] { return s.busy == 0; });
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace quindrell::common
