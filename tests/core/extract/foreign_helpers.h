#pragma once
// Shared by the foreign-archive tests: a tree of awkward files, shell helpers, listing and
// extracting through the engine as the archive window and the extraction window do, and the
// comparison with what the tools that made an archive list and extract.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/archive/records.h"
#include "core/extract/extraction_job.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace quindrell::testing::foreign {

namespace fs = std::filesystem;

// The path between single quotes for a shell line.
std::string q(const fs::path& p);
// Runs a shell line; fails the test unless it exits with 0 (or `allowFailure`).
std::string sh(const std::string& line, bool allowFailure = false);
// The oracle script (tests/data/foreign/oracle.py) run by Debian's python.
std::string oracle(const std::string& args);

// Writes the test tree below root: names with spaces and Japanese characters, files of 0, 1,
// 512, 513 and 300,000 bytes, a 100-character name and a path of more than 300 characters, a
// hard link and a symbolic link. `longNames` false leaves the two long ones out.
void makeTree(const fs::path& root, bool longNames = true);

// Lists an archive into a session; the listing's boxes are answered from `dialogs`.
bool listInto(archive::ArchiveSession& s, const fs::path& archive, ScriptedDialogs& dialogs);
// The listed entries, "size<TAB>name" per line, sorted as the oracle sorts them.
std::string rowsOf(const archive::ArchiveSession& s);

struct Extracted {
    extract::ExtractionResult result;
    std::vector<std::string> log;
    std::string logText() const;
};
// Extracts every listed entry into dest (or only `values`, FICHEROS indexes) with the foreign job.
Extracted extractAll(const archive::ArchiveSession& s, const fs::path& dest);
Extracted extractValues(archive::ArchiveSession& s, const fs::path& dest, const std::vector<std::uint32_t>& values);

// Removes symbolic links and empty folders (nothing the foreign extraction makes) from a tree a
// tool extracted, then compares the two trees byte for byte; "" when they are the same.
std::string differences(const fs::path& ours, const fs::path& reference);

}  // namespace quindrell::testing::foreign
