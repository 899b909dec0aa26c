// The foreign extraction job as the extraction window drives it: pause holds it, cancel ends it
// with the file in progress left as far as it got, and progress adds up.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/common/catalogue.h"
#include "core/extract/foreign_extraction.h"
#include "core/extract/listing_model.h"
#include "foreign_helpers.h"

namespace quindrell::testing::foreign {
namespace {

using namespace std::chrono_literals;

// Runs the job through start, pause, resume, cancel and wait, comparing progress snapshots while
// it is held and reading the result and log only after wait() has returned.
TEST(ForeignJob, PauseHoldsAndCancelEnds) {
    TempDir work;
    // Random bytes hardly compress, so gzip and the extraction have some 60 MB to work through,
    // which leaves time to pause and cancel before the end.
    sh("cd " + q(work.path()) + " && mkdir t && head -c 60000000 /dev/urandom > t/big && echo x > t/small && tar -czf b.tgz t");
    archive::ArchiveSession s;
    ScriptedDialogs dialogs;
    ASSERT_TRUE(listInto(s, work / "b.tgz", dialogs));
    extract::handOver(s, extract::selectAllForeign(s));
    extract::ExtractionSettings st;
    st.destination = (work / "out").string();
    const auto job = extract::makeExtraction(s, st, {&dialogs, nullptr, nullptr});
    job->start();
    job->pause();
    // Gives the job time to come to rest after pause(); bytes still being written would otherwise
    // make the later comparison with held fail.
    std::this_thread::sleep_for(50ms);
    const std::int64_t held = job->progress().bytesDone;
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(job->progress().bytesDone, held);
    EXPECT_TRUE(job->progress().paused);
    EXPECT_FALSE(job->ended());
    // The loop below waits for bytes beyond held, so the cancel lands after work has resumed; its
    // ended() check stops it from spinning forever if the job ends first.
    job->resume();
    while (job->progress().bytesDone == held && !job->ended()) std::this_thread::sleep_for(1ms);
    job->cancel();
    job->wait();
    const extract::ExtractionResult r = job->result();
    EXPECT_EQ(r.state, extract::ExtractionState::Cancelled);
    const std::vector<std::string> log = job->takeLog();
    // Must stop the test here, since front() on an empty vector is undefined.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), common::DT(common::msg::DESC_TOT_TEX2));
    EXPECT_NE(std::find(log.begin(), log.end(), std::string(common::DT(common::msg::DESC_TOT_TEX9))), log.end());
    // A finished job logs this message last, as the next test checks, so a cancelled one must not
    // contain it.
    EXPECT_EQ(std::find(log.begin(), log.end(), std::string(common::DT(common::msg::DESC_TOT_TEX21))), log.end());
}

TEST(ForeignJob, ProgressAddsUpToTheSelection) {
    TempDir work;
    makeTree(work / "t");
    sh("cd " + q(work.path()) + " && tar -cjf t.tar.bz2 t");
    archive::ArchiveSession s;
    ScriptedDialogs dialogs;
    ASSERT_TRUE(listInto(s, work / "t.tar.bz2", dialogs));
    extract::handOver(s, extract::selectAllForeign(s));
    extract::ExtractionSettings st;
    st.destination = (work / "out").string();
    extract::ForeignExtractionJob job(s, st, {&dialogs, nullptr, nullptr});
    // Taken before start(): the totals must already come from the listing and the selection.
    const extract::ExtractionProgress before = job.progress();
    EXPECT_EQ(before.filesTotal, s.FICHEROS.size());
    EXPECT_EQ(before.bytesTotal, s.TAM_DESCOMPRIMIDO);
    job.start();
    job.wait();
    const extract::ExtractionProgress after = job.progress();
    EXPECT_EQ(after.state, extract::ExtractionState::Finished);
    // Progress counts unpacked bytes, so it ends at the listed total and not at the size of the
    // bzip2 file.
    EXPECT_EQ(after.bytesDone, s.TAM_DESCOMPRIMIDO);
    EXPECT_EQ(after.filesRemaining, 0u);
    EXPECT_EQ(after.totalPercent, 100);
    const std::vector<std::string> log = job.takeLog();
    EXPECT_EQ(log.back(), common::DT(common::msg::DESC_TOT_TEX21));
}

}  // namespace
}  // namespace quindrell::testing::foreign
