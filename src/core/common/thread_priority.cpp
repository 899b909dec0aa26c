/*
 * Runs a group of threads at one priority that can be changed while they work. A thread joins for
 * the life of a Member: its id goes on the group's list, it takes the wanted priority at once, and
 * each later set() reaches it through that list. The list, the wanted priority and the once-only
 * refusal report are used under the group's lock. The group must outlive its Members, which point
 * back to it.
 */
#include "core/common/thread_priority.h"

#include <algorithm>
#include <cerrno>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>

namespace quindrell::common {
namespace {

// The group this thread joined last and has not left; each Member keeps the one before it, so
// nested Members must end in reverse order.
thread_local ThreadPriorityGroup* tCurrent = nullptr;

// Steps count from the nice value the group started with, held within -20 to 19: Lower gives 10
// from a base of 0, but 19 from a base of 12.
int niceFor(ThreadPriority p, int base) {
    switch (p) {
        case ThreadPriority::Idle:
        case ThreadPriority::Lowest: return 19;
        case ThreadPriority::Lower: return std::min(base + 10, 19);
        case ThreadPriority::Normal: return base;
        case ThreadPriority::Higher: return std::max(base - 5, -20);
        case ThreadPriority::Highest: return std::max(base - 10, -20);
        case ThreadPriority::TimeCritical: return -20;
    }
    return base;
}

// A thread that has ended meanwhile is no refusal.
bool done(int rc) { return rc == 0 || errno == ESRCH; }

// Puts thread `tid` of this process at `p`; false when the system refused.
bool setThreadPriority(int tid, ThreadPriority p, int base) {
    const sched_param none{};
    if (p == ThreadPriority::Idle) {
        // Nice 19 first (always allowed): leaving SCHED_IDLE later asks for the right to run at the
        // thread's nice value, the least of it at 19.
        const bool niced = done(::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 19));
        return done(::sched_setscheduler(tid, SCHED_IDLE, &none)) && niced;
    }
    const int policy = ::sched_getscheduler(tid);
    // The reset-on-fork flag may be mixed into the policy and is masked off. SCHED_IDLE has to be
    // left first, because nice values have no effect under it.
    if (policy >= 0 && (policy & ~SCHED_RESET_ON_FORK) == SCHED_IDLE &&
        !done(::sched_setscheduler(tid, SCHED_OTHER, &none)))
        return false;
    return done(::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), niceFor(p, base)));
}

}  // namespace

std::optional<ThreadPriority> priorityFromIndex(int index) {
    if (index < 0 || index > static_cast<int>(ThreadPriority::TimeCritical)) return std::nullopt;
    return static_cast<ThreadPriority>(index);
}

ThreadPriorityGroup::ThreadPriorityGroup(std::function<void()> refused) : refused_(std::move(refused)) {
    // -1 is a valid nice value, so only errno can tell it from a failure.
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, 0);  // the calling thread's
    if (errno == 0) base_ = nice;
}

ThreadPriorityGroup::Member::Member(ThreadPriorityGroup* group, int tid) : group_(group), outer_(tCurrent), tid_(tid) {
    if (group_ != nullptr) tCurrent = group_;
}

// Must run on the thread that joined, as it restores that thread's own tCurrent. The thread keeps
// its last priority.
ThreadPriorityGroup::Member::~Member() {
    if (group_ == nullptr) return;
    tCurrent = outer_;
    std::lock_guard lock(group_->m_);
    auto& v = group_->members_;
    // Removes one entry only: a thread that joined twice is listed twice.
    v.erase(std::find(v.begin(), v.end(), tid_));
}

ThreadPriorityGroup::Member ThreadPriorityGroup::join() {
    const int tid = static_cast<int>(::gettid());
    bool report = false;
    {
        std::lock_guard lock(m_);
        members_.push_back(tid);
        // apply() runs first, so the flag is set only on a refusal and the callback is called at
        // most once per group.
        report = !apply(tid) && !std::exchange(reported_, true);
    }
    // Called with the lock released, so the callback may use the group itself.
    if (report && refused_) refused_();
    return Member(this, tid);
}

ThreadPriorityGroup::Member ThreadPriorityGroup::follow(ThreadPriorityGroup* group) {
    if (group != nullptr) return group->join();
    return Member(nullptr, 0);
}

ThreadPriorityGroup* ThreadPriorityGroup::current() { return tCurrent; }

void ThreadPriorityGroup::set(ThreadPriority p) {
    bool report = false;
    {
        std::lock_guard lock(m_);
        wanted_ = p;
        bool refused = false;
        // No short cut here: the remaining threads are still tried after one is refused.
        for (int tid : members_) refused |= !apply(tid);
        report = refused && !std::exchange(reported_, true);
    }
    if (report && refused_) refused_();
}

ThreadPriority ThreadPriorityGroup::priority() const {
    std::lock_guard lock(m_);
    return wanted_;
}

// The caller holds m_. After a refusal the thread is put back to Normal, but wanted_ stays, so
// threads that join later still try for it.
bool ThreadPriorityGroup::apply(int tid) {
    if (setThreadPriority(tid, wanted_, base_)) return true;
    if (wanted_ != ThreadPriority::Normal) setThreadPriority(tid, ThreadPriority::Normal, base_);
    return false;
}

}  // namespace quindrell::common
