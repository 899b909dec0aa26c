#pragma once
// The processors this process may run on, and a loop spread over them.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace quindrell::common {

// The processors of the process's affinity mask (taskset, cgroups' cpusets), not every processor
// of the machine, so that thread counts follow what the process is really given. At least 1.
unsigned usableCores();

// Loops over [0, count) spread over the processors: run() calls work(i) once for every i, on the
// calling thread and on helpers that take runs of `run` indexes in turn, and returns when every
// call has returned. The calls must not depend on each other. A call that throws on the calling
// thread ends the loop early (run() rethrows once the helpers are out of it); one that throws on a
// helper ends the program.
//
// The helpers (up to usableCores(), at most 8 threads in all, and only as many as there are runs
// to share: a thread is worth starting for a few runs at least) are started when the object is
// made, from the count the caller expects, so that their start-up overlaps whatever the caller
// does before it knows the real count; they serve every run() until the object goes. When the
// system refuses a thread, the loops are run by those there are.
class ParallelLoop {
public:
    ParallelLoop(std::size_t expectedCount, std::size_t run);
    // Lets the helpers go without waiting for their end (they hold nothing of the caller's).
    ~ParallelLoop();
    ParallelLoop(const ParallelLoop&) = delete;
    ParallelLoop& operator=(const ParallelLoop&) = delete;

    void run(std::size_t count, const std::function<void(std::size_t)>& work);
    // Threads working on each loop, the caller included.
    unsigned threads() const { return helpers_ + 1; }

private:
    // What the loop and its helpers share; a helper keeps it until it ends.
    struct Shared {
        explicit Shared(std::size_t run) : run(run) {}
        void help();
        void take();

        const std::size_t run;
        std::mutex mutex;
        std::condition_variable wake;  // a loop to help with, or the end
        std::condition_variable idle;  // every helper is done with the loop
        // Under mutex; work and count are only read by helpers between a wake-up and their report
        // of being done.
        std::uint64_t loop = 0;  // number of the latest loop
        bool end = false;
        unsigned busy = 0;  // helpers not yet done with the latest loop
        const std::function<void(std::size_t)>* work = nullptr;
        std::size_t count = 0;
        std::atomic<std::size_t> next{0};
    };
    std::shared_ptr<Shared> shared_;
    unsigned helpers_ = 0;
};

}  // namespace quindrell::common
