/*
 * Turns one snapshot of a job's progress into the strings and gauge percentages of the progress
 * window, keeping nothing between calls.
 */
#include "core/create/progress_text.h"

#include <algorithm>

#include "core/common/general.h"

namespace quindrell::create {

ProgressFigures progressFigures(const JobProgress& p) {
    ProgressFigures f;
    // A position at or past the size counts as done: size 500 gives "375" and 25 at position 125,
    // "0" and 100 at position 500.
    const std::int64_t left = p.currentFileSize - p.currentFilePosition;
    if (left <= 0) {
        f.fileLeft = "0";
        if (p.currentFileSize != 0) f.fileGauge = 100;
    } else {
        f.fileLeft = common::INTTOSTRC(left);
        if (p.currentFileSize != 0) f.fileGauge = static_cast<int>(p.currentFilePosition * 100 / p.currentFileSize);
    }
    f.stored = common::INTTOSTRC(p.bytesStored);
    f.read = common::INTTOSTRC(p.bytesRead);
    if (p.bytesRead != 0) f.ratioGauge = static_cast<int>(p.bytesStored * 100 / p.bytesRead);
    f.filesRemaining = common::INTTOSTRC(p.filesRemaining);
    f.bytesRemaining = common::INTTOSTRC(p.bytesRemaining);
    f.blocksRemaining = common::INTTOSTRC(static_cast<std::int64_t>(p.blocksTotal) - p.blocksDone);
    f.blocksDone = p.blocksDone;
    f.blocksTotal = p.blocksTotal;
    // Capping `done` at `total` keeps the gauge within 100, and the 64-bit product holds
    // 3,000,000,000 * 100, which 32 bits would not.
    auto percent = [](std::uint32_t done, std::uint32_t total) {
        return total == 0 ? -1 : static_cast<int>(std::uint64_t{std::min(done, total)} * 100 / total);
    };
    f.step1Gauge = percent(p.step1Done, p.step1Total);
    f.step2Gauge = percent(p.step2Done, p.step2Total);
    return f;
}

}  // namespace quindrell::create
