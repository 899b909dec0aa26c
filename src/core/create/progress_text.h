#pragma once
// Figures of the compression progress window computed from the job's progress snapshot.

#include <cstdint>
#include <string>

#include "core/create/compression_job.h"

namespace quindrell::create {

// What the window shows of one snapshot.
struct ProgressFigures {
    std::string fileLeft;      // bytes left of the current file ("0" when done)
    int fileGauge = -1;        // percentage of the current file; -1: leave the gauge as it is
    std::string stored;        // stored bytes so far
    std::string read;          // plain bytes so far
    int ratioGauge = -1;       // stored bytes as a percentage of bytes read; -1: leave it
    std::string filesRemaining, bytesRemaining, blocksRemaining;
    std::uint32_t blocksDone = 0;   // position of the total gauge
    std::uint32_t blocksTotal = 0;  // its maximum
    int step1Gauge = -1;            // percentage of the table passes; -1: leave the gauge as it is
    int step2Gauge = -1;
};

ProgressFigures progressFigures(const JobProgress& p);

}  // namespace quindrell::create
