// The priority group of a job's threads: each choice as the kernel reports it on every thread of
// the group, threads that join late or are started by a member, and the refusal of a raise.

#include "core/common/thread_priority.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "support/thread_sched.h"

namespace quindrell::testing {
namespace {

using common::ThreadPriority;
using common::ThreadPriorityGroup;

// Threads that join a group and wait there until the crew is dismissed; with `follower`, each
// also starts a thread that follows it into its group.
class Crew {
public:
    Crew(common::ThreadPriorityGroup& group, int n, bool follower = false) {
        for (int i = 0; i < n; ++i)
            threads_.emplace_back([this, &group, follower] {
                const auto member = group.join();
                std::thread helper;
                if (follower)
                    helper = std::thread([this, outer = common::ThreadPriorityGroup::current()] {
                        const auto inner = common::ThreadPriorityGroup::follow(outer);
                        stay();
                    });
                stay();
                if (helper.joinable()) helper.join();
            });
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return tids.size() == static_cast<std::size_t>(follower ? 2 * n : n); });
    }
    ~Crew() {
        {
            std::lock_guard lock(m_);
            dismissed_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_) t.join();
    }
    std::vector<int> tids;

private:
    void stay() {
        std::unique_lock lock(m_);
        tids.push_back(static_cast<int>(::gettid()));
        cv_.notify_all();
        cv_.wait(lock, [&] { return dismissed_; });
    }
    std::mutex m_;
    std::condition_variable cv_;
    bool dismissed_ = false;
    std::vector<std::thread> threads_;
};

void expectAt(const std::vector<int>& tids, ThreadSched want) {
    for (int tid : tids) {
        const auto got = threadSched(tid);
        ASSERT_TRUE(got.has_value()) << tid;
        EXPECT_EQ(*got, want) << "thread " << tid << ": " << describe(*got) << ", not " << describe(want);
    }
}

int ownNice() { return ::getpriority(PRIO_PROCESS, 0); }

TEST(ThreadPriority, ListIndexes) {
    EXPECT_EQ(common::priorityFromIndex(0), common::ThreadPriority::Idle);
    EXPECT_EQ(common::priorityFromIndex(3), common::ThreadPriority::Normal);
    EXPECT_EQ(common::priorityFromIndex(6), common::ThreadPriority::TimeCritical);
    EXPECT_FALSE(common::priorityFromIndex(-1));
    EXPECT_FALSE(common::priorityFromIndex(7));
}

// Every thread of the group, those started by a member and one that joins late take each choice;
// the thread that sets it keeps its own.
TEST(ThreadPriority, EveryThreadOfTheGroupTakesEachChoice) {
    const int base = ownNice();
    const ThreadSched own = *threadSched(static_cast<int>(::gettid()));
    int refusals = 0;
    common::ThreadPriorityGroup group([&] { ++refusals; });
    Crew crew(group, 3, true);
    ASSERT_EQ(crew.tids.size(), 6u);
    expectAt(crew.tids, {SCHED_OTHER, base});

    struct Step {
        common::ThreadPriority p;
        ThreadSched want;
    };
    // Lowering is always allowed.
    for (const Step& s : {Step{common::ThreadPriority::Lower, {SCHED_OTHER, std::min(base + 10, 19)}},
                          Step{common::ThreadPriority::Lowest, {SCHED_OTHER, 19}},
                          Step{common::ThreadPriority::Idle, {SCHED_IDLE, 19}}}) {
        SCOPED_TRACE(static_cast<int>(s.p));
        group.set(s.p);
        expectAt(crew.tids, s.want);
        Crew late(group, 1);
        expectAt(late.tids, s.want);
    }
    EXPECT_EQ(*threadSched(static_cast<int>(::gettid())), own);
    EXPECT_EQ(refusals, 0);
    if (!mayReturnFromIdle(-20)) GTEST_SKIP() << "this process may not take a thread from Idle up to nice -20";

    for (const Step& s : {Step{common::ThreadPriority::Lowest, {SCHED_OTHER, 19}},
                          Step{common::ThreadPriority::Normal, {SCHED_OTHER, base}},
                          Step{common::ThreadPriority::Highest, {SCHED_OTHER, std::max(base - 10, -20)}},
                          Step{common::ThreadPriority::TimeCritical, {SCHED_OTHER, -20}},
                          Step{common::ThreadPriority::Idle, {SCHED_IDLE, 19}},
                          Step{common::ThreadPriority::Normal, {SCHED_OTHER, base}}}) {
        SCOPED_TRACE(static_cast<int>(s.p));
        group.set(s.p);
        expectAt(crew.tids, s.want);
    }
    EXPECT_EQ(refusals, 0);
}

// Without the right, a raised priority leaves the threads at Normal, the way back to Normal from
// a lower one leaves them there; the refusal is reported once.
TEST(ThreadPriority, RaiseWithoutTheRightLeavesNormalAndIsReportedOnce) {
    NiceRightDropped dropped;
    if (!dropped.shown()) GTEST_SKIP() << "the right to raise a priority cannot be taken away here";
    const int base = ownNice();
    int refusals = 0;
    common::ThreadPriorityGroup group([&] { ++refusals; });
    Crew crew(group, 3);
    group.set(common::ThreadPriority::Highest);
    expectAt(crew.tids, {SCHED_OTHER, base});
    EXPECT_EQ(refusals, 1);
    group.set(common::ThreadPriority::TimeCritical);
    expectAt(crew.tids, {SCHED_OTHER, base});
    Crew late(group, 1);
    expectAt(late.tids, {SCHED_OTHER, base});
    group.set(common::ThreadPriority::Idle);
    expectAt(crew.tids, {SCHED_IDLE, 19});
    group.set(common::ThreadPriority::Normal);
    expectAt(crew.tids, {SCHED_IDLE, 19});
    EXPECT_EQ(refusals, 1);
}

}  // namespace
}  // namespace quindrell::testing
