#pragma once
// The scheduling of this process's threads as the kernel reports it (/proc/self/task/TID/stat),
// and the right to raise a thread's priority taken away for a while.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quindrell::testing {

struct ThreadSched {
    int policy = -1;  // SCHED_OTHER, SCHED_IDLE, ...
    int nice = 0;
    bool operator==(const ThreadSched&) const = default;
};
std::string describe(const ThreadSched& s);

// The scheduling of thread `tid` of this process; nothing once it has ended.
std::optional<ThreadSched> threadSched(int tid);

// The threads of this process now, by id, with their names (/proc/self/task/TID/comm).
std::map<int, std::string> processThreads();
// The threads started since `before` was taken that bear the program's own name (a library that
// names its threads, as Qt does, keeps them out).
std::vector<int> threadsSince(const std::map<int, std::string>& before);
// Those of them whose scheduling is not `want`, described; empty when all are at `want`.
std::string threadsNotAt(const std::map<int, std::string>& before, ThreadSched want);

// While it lives, neither the calling thread nor the threads it starts may raise a priority: the
// capability CAP_SYS_NICE leaves their effective set (kept in the permitted one, and given back at
// the end) and the nice limit RLIMIT_NICE of the process is 0. `shown()` is false when a thread
// could still come back from SCHED_IDLE to its own nice value (the refusal cannot be shown here).
class NiceRightDropped {
public:
    NiceRightDropped();
    ~NiceRightDropped();
    NiceRightDropped(const NiceRightDropped&) = delete;
    NiceRightDropped& operator=(const NiceRightDropped&) = delete;
    bool shown() const { return shown_; }

private:
    bool capDropped_ = false;
    bool limitSet_ = false;
    unsigned long oldLimit_ = 0;
    bool shown_ = false;
};

// True when a thread of this process at its lowest (SCHED_IDLE, nice 19) may come back to
// SCHED_OTHER at nice `nice` (as root, or with a nice limit that allows it): the right that the way
// back from Idle to Normal, or up to a raised priority, needs.
bool mayReturnFromIdle(int nice);

}  // namespace quindrell::testing
