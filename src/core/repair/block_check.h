#pragma once
// The repair tool's check of one archive file (a single archive or any one volume of a set): the
// framing as the archive reader sees it, then the SHA-256 of every stored block against the block
// table, and the verdict. It serves both repair windows: the check of a damaged archive (which may
// then write a request or be rebuilt) and the check of an intact copy that is to answer a request.
//
// Everything runs on the check's own thread, which reads the file into a private session; the
// window polls the counters and the log every 10 ms and, once finished(), reads the outcome and
// calls apply() to hand the records over to the shared session.
//
//   RepairCheck check(path, CheckMode::Damaged);           // starts at once
//   ... every 10 ms: gauges, counters, check.log() ...
//   Cancel: check.stop();
//   when check.finished(): check.outcome(); check.apply(session);

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/archive/records.h"
#include "core/common/message_ids.h"
#include "core/repair/tvz_file.h"

namespace quindrell::repair {

enum class CheckMode {
    Damaged,  // the check window: an archive that may be damaged
    Copy,     // the answer window: the intact copy that answers a request
};

// The status the window shows at the end.
enum class Verdict {
    NoStatus,       // "---": the file cannot be opened, or its version is not supported
    None,           // the copy cannot be opened (answer window): no status
    Correct,        // "Correcto"
    Recoverable,    // "Recuperable"
    Costly,         // "Costoso": more than 35 % of the file's bytes are in damaged blocks
    Unknown,        // "Desconocido": the block table is bad, the blocks cannot be checked
    Unrecoverable,  // "Irrecuperable"
    Error,          // answer window: "ERROR" (foreign, another archive, or damaged framing)
    Damaged,        // answer window: "Dañado" (a block of the copy is damaged)
};

// What the framing told about the file, for the check window's archive data.
struct FramingInfo {
    bool known = false;            // the header is intact: the fields below are shown
    bool versionOnly = false;      // an unsupported version: type "QVR" and the version only
    std::uint8_t kind = 0;
    std::uint16_t volume = 0;
    std::uint32_t files = 0;
    std::uint16_t version = 0;
    std::uint64_t actualSize = 0;  // the file's size
    std::int64_t headerSize = 0;   // the size in its header
};

struct CheckOutcome {
    Verdict verdict = Verdict::NoStatus;
    bool blocksChecked = false;    // the block check ran to its end
    bool cancelled = false;
    bool otherArchive = false;     // Copy mode: the copy is of another archive
    bool framed = false;           // the framing was read far enough for a request or a rebuild
    std::uint32_t damagedCount = 0;
    std::uint64_t damagedBytes = 0;
};

// A message of this area: "The check stopped because of an unexpected error."
inline constexpr common::MessageId REPAIR_CHECK_FAILED{1401};

// What the check keeps of the file-table entries.
enum class CheckEntries {
    Named,    // the entries with their names, handed over by apply() (the windows)
    Counted,  // counted only (drivers that only write a request or an answer)
};

class RepairCheck {
public:
    // Starts the check of `path`. In Copy mode `request` is the request the copy must answer (its
    // identity is compared); it is copied. Without `checkBlocks` only the framing is read, every
    // block stays Unchecked (the rebuild then proves each block as it copies it) and the file-table
    // entries are counted but not kept.
    RepairCheck(std::string path, CheckMode mode, const TTVZ* request = nullptr, bool checkBlocks = true,
                CheckEntries entries = CheckEntries::Named);
    ~RepairCheck();  // stop()
    RepairCheck(const RepairCheck&) = delete;
    RepairCheck& operator=(const RepairCheck&) = delete;

    // Tells the check to stop and waits until its threads have ended.
    void stop();
    // Waits until the check has ended by itself (drivers without a window).
    void wait();

    bool finished() const;  // the outcome is final (also after a failure of any kind)
    // The framing has been read: info() is final (the blocks may still be being checked).
    bool framingDone() const;
    int gaugeFiles() const;   // file-table entries read, 0 to 100
    int gaugeTable() const;   // block-table entries read, 0 to 100
    int gaugeBlocks() const;  // blocks checked, 0 to 100
    std::uint32_t blocksChecked() const;
    std::uint32_t blockCount() const;
    std::uint32_t damagedCount() const;
    std::uint64_t damagedBytes() const;
    // The file size against which the damaged share is measured.
    std::uint64_t shareBase() const;

    std::size_t logSize() const;
    std::vector<std::string> log() const;

    // Valid once finished().
    const CheckOutcome& outcome() const;
    // Valid once framingDone() or finished().
    const FramingInfo& info() const;
    // The records as read (QVR: the file checked) and the state of every block.
    const archive::ArchiveSession& session() const;
    const std::vector<BlockState>& blocks() const;
    // Moves the records as read out of the check, which is left with an empty session: for a
    // caller that has no more use for the check. Valid once finished().
    archive::ArchiveSession takeSession();

    // Hands the records over: QVR and FICHEROS of `session` become those read, MULTI_QVR is
    // emptied, and every block's DANADO flag follows its state (unchecked blocks stay damaged).
    void apply(archive::ArchiveSession& session) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quindrell::repair
