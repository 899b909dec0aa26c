#pragma once
// Opening an archive for the extract and check commands: the archive, or a whole set of volumes
// named by its first volume, or an old QKD2 archive, read into a session as the archive window
// does; the reader's boxes go to standard error.

#include <string>

#include "archive/records.h"

namespace qvr_bench {

enum class OpenOutcome { Opened, Unreadable };

// Reads the archive and every volume that follows it; for a set also builds its file list.
// Unreadable: the reader refused the file or a volume is missing. `command` prefixes messages.
OpenOutcome openForBench(quindrell::archive::ArchiveSession& session, const std::string& path, const char* command);

// True when the archive window would refuse the archive (header or table damage).
bool framingDamaged(const quindrell::archive::TQVR& record);

}  // namespace qvr_bench
