#pragma once
// Shared by the repair tests: archives made with qvr-bench, where their parts lie, and damage.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/archive/records.h"
#include "core/common/byte_source.h"
#include "core/extract/qvr_reader.h"
#include "support/archive_maker.h"
#include "support/temp_dir.h"

namespace quindrell::testing {

namespace fs = std::filesystem;

inline std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// Runs qvr-bench with its arguments; returns the exit status.
inline int bench(const std::string& args, std::string* out = nullptr) {
    int status = -1;
    const std::string said = runCommand(benchProgram().string() + " " + args + " 2>&1", &status);
    if (out) *out = said;
    return status;
}

// The records of one archive file, as the reader sees it.
inline archive::TQVR recordOf(const fs::path& file) {
    const std::string bytes = readFile(file);
    common::MemorySource src(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    archive::ArchiveSession s;
    extract::readArchiveForRepair(s, src, file.string());
    return s.QVR;
}

inline void flip(std::string& bytes, std::uint64_t at) { bytes[at] = static_cast<char>(bytes[at] ^ 0x5A); }

}  // namespace quindrell::testing
