#pragma once
// The priority of the threads that do one job's work, as the progress windows' lists set it.
//
// The seven priorities map onto Linux's per-thread scheduling, around the nice value `base` of
// the thread that made the group (the program's own, normally 0):
//   Idle          SCHED_IDLE (the thread runs only when a processor has nothing else to do), nice 19
//   Lowest        nice 19
//   Lower         nice base + 10 (at most 19)
//   Normal        nice base
//   Higher        nice base - 5
//   Highest       nice base - 10
//   TimeCritical  nice -20
// A thread may always lower its own priority. Raising it (a nice value below the thread's
// current one, and leaving SCHED_IDLE) needs CAP_SYS_NICE or a nice limit (RLIMIT_NICE) that
// allows the value; so without that right the raised priorities are refused, and so is the way
// back to Normal from a lower one. A thread that is refused a priority is put at Normal instead;
// when that is refused too it keeps what it had.
//
// A job makes one group; each of its threads joins it for as long as it works on the job, and
// takes the group's priority then. set() applies a priority to every thread of the group at once.
// It sits in common/ beside the message numbers it logs with, so that platform/ stays the
// interfaces alone.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "core/common/message_ids.h"

namespace quindrell::common {

enum class ThreadPriority : std::uint8_t { Idle, Lowest, Lower, Normal, Higher, Highest, TimeCritical };

// The priority of a list's entry 0 to 6; nothing for any other index.
std::optional<ThreadPriority> priorityFromIndex(int index);

// Log line of a job whose threads were refused a priority: raising it needs the right to do so.
inline constexpr MessageId kPriorityRefusedLog{1800};

class ThreadPriorityGroup {
public:
    // `refused` runs once, the first time the system refuses a priority to one of the threads.
    explicit ThreadPriorityGroup(std::function<void()> refused = {});
    ThreadPriorityGroup(const ThreadPriorityGroup&) = delete;
    ThreadPriorityGroup& operator=(const ThreadPriorityGroup&) = delete;

    // The calling thread's membership: it belongs to the group until this is destroyed (on the
    // same thread, before the group).
    class Member {
    public:
        Member(const Member&) = delete;
        Member& operator=(const Member&) = delete;
        ~Member();

    private:
        friend class ThreadPriorityGroup;
        Member(ThreadPriorityGroup* group, int tid);
        ThreadPriorityGroup* group_;
        ThreadPriorityGroup* outer_;
        int tid_;
    };

    // The calling thread joins the group and takes its priority.
    [[nodiscard]] Member join();
    // Joins `group` when there is one: what a thread started by a member does to follow its job.
    [[nodiscard]] static Member follow(ThreadPriorityGroup* group);
    // The group the calling thread belongs to, if any.
    static ThreadPriorityGroup* current();

    // Applies `p` to every thread of the group now, and to those that join later.
    void set(ThreadPriority p);
    ThreadPriority priority() const;

private:
    bool apply(int tid);  // false when refused; m_ held

    mutable std::mutex m_;
    std::vector<int> members_;
    ThreadPriority wanted_ = ThreadPriority::Normal;
    int base_ = 0;
    bool reported_ = false;
    std::function<void()> refused_;
};

}  // namespace quindrell::common
