#pragma once
// The integrity check: reads every stored block of one archive file again and compares it with
// what the archive records about it. QVR: the SHA-256 of each block's stored bytes against the
// block table. QKD2: the framing tags and the byte sum of each data record.
//
// How the check window drives it:
//
//   IntegrityCheck check(session, archiveCheckRequest(session));   // mode 1; starts at once
//   ... every 10 ms: gauge = check.gauge(); if (check.logSize() != shown) lines = check.log();
//   Cancel / Close: check.stop();   (CANCELADO := !finished before stopping)
//   when check.finished(): RESULTADO = check.errorCode(); lines + "Chequeo Terminado.";
//                          check.apply(session);   // on the session's thread
//
// The recovery window (mode 2) passes volumeCheckRequest(session, v) for the file it chose and reads
// errorCode() once the check has finished.
//
// The check thread works on its own copies (the block table, the entries' block ranges and names);
// the session is written only by apply(). Log lines follow the formats of the check window:
//   "      -BL(" n ")[" name "]:" DESC_CHECK_TEXTO6 "\""   a QVR block differs from its digest
//   "      -BL(" n "):" ...                                 the same without an entry to name
//   "      -BL(" n ")[" name "]:" DESC_CHECK_TEXTO5 "\""   a QVR block that cannot be read whole
//                                                          (or the blocks past the table, at once)
//   the structure's findings (structure_check.h)            QVR, after the blocks; for one file
//                                                          of a set (mode 2) also how it fits
//                                                          between the files read around it; and
//                                                          the protected names that a proven pass
//                                                          phrase does not decipher
//   "  -Chequeando: \"" name "\""                            QKD2, one per record
//   own INCOMPLETE_OLD / NOT_REACHED                        QKD2: data short of a file's size,
//                                                          files never reached
// with n the block number written with "." between thousands. QKD2 records are read as the
// extraction reads them (qkd2_records.h), so the check finds damaged whatever it cannot give whole.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/archive/records.h"
#include "core/common/byte_source.h"

namespace quindrell::extract {

// Result codes (CODIGO_ERROR: the last error met).
inline constexpr std::uint16_t CHECK_OK = 0;
inline constexpr std::uint16_t CHECK_CANNOT_OPEN = 1;    // the file could not be opened
inline constexpr std::uint16_t CHECK_DATA_MISSING = 2;   // data missing (the file ends early)
inline constexpr std::uint16_t CHECK_MISMATCH = 3;       // digest or sum differs
inline constexpr std::uint16_t CHECK_BAD_TAG = 4;        // unexpected QKD2 tag

struct CheckRequest {
    std::uint8_t mode = 1;         // 1 archive window, 2 recovery window
    std::uint32_t fileCount = 0;   // entries of the archive on show (NUM_FICHEROS / CHECK_FICHEROS)
    std::uint32_t blockCount = 0;  // blocks to check (NUM_BLOQUES / CHECK_BLOQUES)
    bool oldFormat = false;        // QKD2
    std::int64_t start = 0;        // QKD2: the first data record
    std::string fileName;          // the file checked
    std::uint32_t volume = 0;      // mode 2: 0 for the file QVR describes, else the MULTI_QVR index
    std::shared_ptr<common::ByteSource> source;  // read instead of opening fileName (tests hold reads)
    // The repair tool's log lines: "  -BL(" n "): " and the Spanish text of message 189 (fixed, not
    // translated) for every block that differs from its digest or cannot be read whole.
    bool repairLines = false;
};

// Mode 1, the archive on show: a single QVR archive (the file QVR describes, against its block
// table) or a QKD2 archive.
CheckRequest archiveCheckRequest(const archive::ArchiveSession& session);
// Mode 2, one file of the archive: record 0 (QVR) or MULTI_QVR[volume].
CheckRequest volumeCheckRequest(const archive::ArchiveSession& session, std::uint32_t volume);

class IntegrityCheck {
public:
    // Copies what the thread needs, opens the file (errorCode() 1 when that fails: nothing is read
    // then) and starts the thread.
    IntegrityCheck(const archive::ArchiveSession& session, CheckRequest request);
    ~IntegrityCheck();  // stop()
    IntegrityCheck(const IntegrityCheck&) = delete;
    IntegrityCheck& operator=(const IntegrityCheck&) = delete;

    // Tells the thread to stop and waits until it has ended. A check stopped before it finished
    // leaves the entries as they were (apply() writes only the block flags it has).
    void stop();
    // Tells the thread to stop without waiting for it.
    void requestStop();

    // Waits until the thread has ended by itself (drivers without a window).
    void wait();

    bool finished() const;                // TERMINADO: every block was checked (or none could be)
    std::uint32_t blocksChecked() const;  // BLOQUE_ACTUAL
    std::uint32_t blockCount() const;     // NUM_BLOQUES
    int gauge() const;                    // 100 x checked / count, 100 when there are none
    // Blocks found damaged so far and the sum of their stored sizes (a block that cannot be read
    // counts with the size its table entry gives).
    std::uint32_t damagedCount() const;
    std::uint64_t damagedBytes() const;
    std::uint16_t errorCode() const;      // CODIGO_ERROR

    std::size_t logSize() const;
    std::vector<std::string> log() const;  // a copy of the lines so far

    // Once finished: block numbers found damaged, and the FICHEROS indexes of the entries marked.
    std::vector<std::uint32_t> damagedBlocks() const;
    std::vector<std::uint32_t> damagedEntries() const;

    // Writes the results into the session: the damaged flag of every block-table entry read
    // (cleared when it matched, set when not); once finished with the file read, COMPROBADO of the
    // entries of the checked file and DANADO for those with a damaged block. DANADO set by the
    // reader (bad entry checksum, undecodable name) stays set.
    void apply(archive::ArchiveSession& session) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quindrell::extract
