// The compression progress window's priority list: each choice reaches every thread of the running
// job (QVR and ZIP) at once, as the kernel reports their scheduling; the window's own thread keeps
// its priority; every job starts at Normal; a raise without the right leaves Normal and one log line.

#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "creation_fixture.h"
#include "core/common/thread_priority.h"
#include "support/thread_sched.h"

namespace quindrell::testing {
namespace {

using platform::Answer;

class PriorityList : public CreationFixture {
protected:
    void SetUp() override {
        CreationFixture::SetUp();
        writeFile(dir / "src/a.bin", noise(3'000'000, 7));
        fs::create_directories(dir / "out");
    }

    // Starts a job of the source folder through the options window, pauses it at once and waits
    // until at least `count` threads of it are there; returns the threads there were before it.
    std::map<int, std::string> startPaused(bool zip, const std::string& name, std::size_t count) {
        openOptions();
        pickThroughSelection(&gui::Tcomprimirf::Button1Click, {(dir / "src").string()});
        if (zip) options().RadioButton10->setChecked(true);
        const auto before = processThreads();
        dialogs.expectFile((dir / "out" / name).string());
        options().Button2Click();
        progress().Speedbutton2Click();
        std::vector<int> tids;
        EXPECT_TRUE(waitUntil([&] { return (tids = threadsSince(before)).size() >= count; })) << tids.size();
        return before;
    }

    // The job's threads (and any it started meanwhile) reach `want`.
    void expectAt(const std::map<int, std::string>& before, ThreadSched want) {
        std::string wrong;
        EXPECT_TRUE(waitUntil([&] { return (wrong = threadsNotAt(before, want)).empty(); }, 5000)) << wrong;
    }

    void pick(int index) { progress().CBPrioridad->setCurrentIndex(index); }

    std::size_t refusalLines() {
        const std::string text = log(), line(common::DT(common::kPriorityRefusedLog));
        std::size_t n = 0;
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
        return n;
    }

    void cancelJob() {
        dialogs.expectMessage(Answer::Yes, T(common::msg::COMPR_TEXTO19));
        dialogs.expectMessage(Answer::Yes, T(common::msg::COMPR_TEXTO21));
        progress().Speedbutton1Click();
        ASSERT_TRUE(waitUntil([&] { return progress().finished(); }, 60000));
        EXPECT_EQ(progress().lastResult().state, create::JobState::Cancelled);
        progress().Speedbutton1Click();  // "Cerrar"
    }

    static std::size_t threadsOf(bool zip) {
        return zip ? std::max(1u, std::thread::hardware_concurrency()) + 2 : 33;  // workers, job thread (ZIP: reader)
    }
};

TEST_F(PriorityList, EachChoiceReachesEveryThreadOfTheRunningJob) {
    const int base = ::getpriority(PRIO_PROCESS, 0);
    const ThreadSched own = *threadSched(static_cast<int>(::getpid()));
    const bool mayRaise = mayReturnFromIdle(base);  // the way back from Idle to Normal
    for (bool zip : {false, true}) {
        SCOPED_TRACE(zip ? "ZIP" : "QVR");
        const auto before = startPaused(zip, zip ? "a" : "a.qvr", threadsOf(zip));
        expectAt(before, {SCHED_OTHER, base});
        pick(1);
        expectAt(before, {SCHED_OTHER, 19});
        pick(0);
        expectAt(before, {SCHED_IDLE, 19});
        pick(3);
        if (mayRaise) {
            expectAt(before, {SCHED_OTHER, base});
        } else {  // the way back needs the right: the threads stay, the log says so once
            expectAt(before, {SCHED_IDLE, 19});
            EXPECT_TRUE(waitUntil([&] { return refusalLines() == 1; }, 5000)) << log();
        }
        EXPECT_EQ(*threadSched(static_cast<int>(::getpid())), own);
        pick(1);
        cancelJob();

        // The next job starts at Normal, whatever the list shows.
        ASSERT_EQ(progress().CBPrioridad->currentIndex(), 1);
        const auto next = startPaused(zip, zip ? "b" : "b.qvr", threadsOf(zip));
        expectAt(next, {SCHED_OTHER, base});
        EXPECT_EQ(progress().CBPrioridad->currentIndex(), 1);
        cancelJob();
        pick(3);
    }
}

TEST_F(PriorityList, RaiseWithoutTheRightLeavesNormalAndOneLogLine) {
    NiceRightDropped dropped;  // for this thread and the job's, which it starts
    if (!dropped.shown()) GTEST_SKIP() << "the right to raise a priority cannot be taken away here";
    const int base = ::getpriority(PRIO_PROCESS, 0);
    const auto before = startPaused(false, "a.qvr", threadsOf(false));
    pick(5);  // Highest
    expectAt(before, {SCHED_OTHER, base});
    EXPECT_TRUE(waitUntil([&] { return refusalLines() == 1; }, 5000)) << log();
    pick(6);  // TimeCritical
    expectAt(before, {SCHED_OTHER, base});
    waitUntil([] { return false; }, 300);  // the window takes the job's log every 100 ms
    EXPECT_EQ(refusalLines(), 1u) << log();
    cancelJob();
    pick(3);
}

}  // namespace
}  // namespace quindrell::testing
