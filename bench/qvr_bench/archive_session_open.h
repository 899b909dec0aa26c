#pragma once
// Opening an archive for the extract and check commands: the archive, or a whole set of volumes
// named by its first volume, or an old QKD2 archive, read into a session as the archive window
// does; the reader's boxes go to standard error.

#include <string>

#include "core/archive/records.h"

namespace qvr_bench {

enum class OpenOutcome { Opened, Unreadable };

// Reads the archive and every volume that follows it; for a set also builds its file list.
// Unreadable: the reader refused the file or a volume is missing. `command` prefixes messages.
OpenOutcome openForBench(quindrell::archive::ArchiveSession& session, const std::string& path, const char* command);

// A ZIP, TAR, gzip, bzip2 or ISO 9660 file (by its extension, as the program decides): listed
// into the session as the archive window lists it. Unreadable when it cannot be listed; *damaged
// is set when only the entries before damage were listed.
bool isForeignArchive(const std::string& path);
OpenOutcome openForeignForBench(quindrell::archive::ArchiveSession& session, const std::string& path,
                                const char* command, bool* damaged);

// True when the archive window would refuse the archive (header or table damage).
bool framingDamaged(const quindrell::archive::TQVR& record);

// False, with a message on standard error, when a pass phrase given is not UTF-8: its bytes that
// are not would all stand for one character in the key, so other phrases would open the same
// files. Nothing is read then.
bool passPhrasesUsable(const std::string& pass1, const std::string& pass2, const char* command);

// Unlocks an opened own-format archive as the archive window does: deciphers the protected names
// with pass phrase 1 (when given), reveals the invisible files of a single archive with pass phrase
// 2 (when given) and, for a set, rebuilds its file list so that the deciphered names reach it. A
// phrase that does not open what it is for is reported on standard error; false then.
bool unlockForBench(quindrell::archive::ArchiveSession& session, const std::string& pass1,
                    const std::string* pass2, const char* command);

}  // namespace qvr_bench
