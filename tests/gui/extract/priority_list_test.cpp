// The extraction progress window's priority list: each choice reaches every thread of the running
// job at once, as the kernel reports their scheduling; without the right to raise a priority the
// way back stays refused and the log says so once.

#include <QComboBox>
#include <QListWidget>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "core/common/cores.h"
#include "extract_fixture.h"
#include "core/common/thread_priority.h"
#include "support/thread_sched.h"

namespace quindrell::testing {
namespace {

namespace fs = std::filesystem;
using platform::Answer;

class ExtractionPriority : public ExtractFixture {
protected:
    // Every thread the job started (and starts meanwhile) reaches `want`.
    void expectAt(const std::map<int, std::string>& before, ThreadSched want) {
        std::string wrong;
        EXPECT_TRUE(waitUntil([&] { return (wrong = threadsNotAt(before, want)).empty(); }, 5000)) << wrong;
    }

    int refusalLines() {
        const QString line = QString::fromStdString(std::string(common::DT(common::kPriorityRefusedLog)));
        int n = 0;
        for (int i = 0; i < progress().ListBox1->count(); ++i) n += progress().ListBox1->item(i)->text() == line;
        return n;
    }
};

TEST_F(ExtractionPriority, ListReachesEveryThreadOfTheRunningJob) {
    ArchiveRequest r;
    for (int i = 0; i < 4; ++i) r.normal.push_back({"f" + std::to_string(i) + ".bin", noiseBytes(1'000'000, 40 + i)});
    const auto made = makeArchive(dir.path(), "p.qvr", r);
    ASSERT_EQ(made.size(), 1u);
    openArchive(made[0]);
    const fs::path out = dir.path() / "p";
    fs::create_directories(out);

    NiceRightDropped dropped;  // for this thread and the job's, which it starts
    const ThreadSched own = *threadSched(static_cast<int>(::getpid()));
    const auto before = processThreads();
    dialogs.expectFolder(out.string());
    archiveWindow().Button2Click();
    gui::Tfdescomprimir_proceso& p = progress();
    p.Speedbutton2Click();  // pause at once
    std::size_t started = 0;
    // The workers (32 asked for, as many as there are processors at most), the reader and the job.
    const std::size_t threads = std::min(32u, common::usableCores()) + 2;
    ASSERT_TRUE(waitUntil([&] { return (started = threadsSince(before).size()) >= threads; })) << started;

    p.CBPrioridad->setCurrentIndex(1);  // Lowest
    expectAt(before, {SCHED_OTHER, 19});
    p.CBPrioridad->setCurrentIndex(0);  // Idle
    expectAt(before, {SCHED_IDLE, 19});
    p.CBPrioridad->setCurrentIndex(3);  // Normal: the way back
    if (dropped.shown()) {
        expectAt(before, {SCHED_IDLE, 19});
        EXPECT_TRUE(waitUntil([&] { return refusalLines() == 1; }, 5000));
        p.CBPrioridad->setCurrentIndex(5);  // Highest
        expectAt(before, {SCHED_IDLE, 19});
        waitUntil([] { return false; }, 100);  // the window takes the job's log every 10 ms
        EXPECT_EQ(refusalLines(), 1);
    } else {
        expectAt(before, {SCHED_OTHER, ::getpriority(PRIO_PROCESS, 0)});
    }
    EXPECT_EQ(*threadSched(static_cast<int>(::getpid())), own);

    dialogs.expectMessage(Answer::Yes, std::string(common::DT(common::msg::DESC_TOT_TEX8)));
    p.SpeedButton1Click();
    ASSERT_TRUE(waitForExtraction());
    EXPECT_EQ(p.lastResult()->state, extract::ExtractionState::Cancelled);
    p.CBPrioridad->setCurrentIndex(3);
}

}  // namespace
}  // namespace quindrell::testing
