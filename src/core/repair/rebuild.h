#pragma once
// The rebuild: a new archive file written part by part in the order of the QVR layout, each part
// taken from the damaged archive where it is intact and from the answer (tvq_file.h) where it is
// bad and the answer carries it. The damaged archive is never changed.
//
// Rules that keep every readable byte: a block proven intact by the check is copied; a block the
// answer carries is otherwise taken from it (proven against its SHA-256 and size first, so it holds
// the bytes an intact copy would); any other part is copied as it stands, and only bytes past the
// end of the damaged file are written as zeros, so every part keeps its recorded place. Runs of
// copied blocks go from file to file inside the kernel. The new archive is written under a
// temporary name and checked again from its own bytes before it is made durable and renamed: every
// block against its digest (on several threads, behind the writer), then the whole file by the
// archive reader and its structure's judgement, as the integrity check judges it. Whole is said
// only when that check finds nothing; anything else is partial. On a failure nothing is left
// behind.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/archive/records.h"
#include "core/common/message_ids.h"
#include "core/platform/system.h"
#include "core/repair/tvq_file.h"

namespace quindrell::repair {

// Results of SALVAR_NUEVO_QVR.
inline constexpr std::int32_t REBUILD_WHOLE = 0;
inline constexpr std::int32_t REBUILD_CANNOT_OPEN = 1;     // an input cannot be opened, or the output created
inline constexpr std::int32_t REBUILD_WRITE_ERROR = 2;     // writing the new archive failed
inline constexpr std::int32_t REBUILD_ESSENTIAL = 3;       // an essential part is bad and not in the answer; no space
inline constexpr std::int32_t REBUILD_READ_ERROR = 4;      // reading an input failed (or the answer changed)
inline constexpr std::int32_t REBUILD_PARTIAL = 5;         // written, but some bad part had no replacement
inline constexpr std::int32_t REBUILD_OUTPUT_IS_INPUT = 6; // the new archive's name is one of the inputs
inline constexpr std::int32_t REBUILD_CANCELLED = 7;
inline constexpr std::int32_t REBUILD_OUTPUT_NOT_FILE = 8; // a folder (or anything but a file) has that name

// Messages of this area for the results the catalogue has no text for.
inline constexpr common::MessageId REBUILD_READ_FAILED{1402};
inline constexpr common::MessageId REBUILD_SAME_FILE{1403};
inline constexpr common::MessageId REBUILD_NOT_FILE{1410};
inline constexpr common::MessageId REBUILD_NO_SPACE{1414};  // %1 the file system

struct RebuildRequest {
    std::string damagedPath;
    std::string answerPath;
    std::string outPath;
    archive::TQVR damaged;            // the damaged archive as checked
    std::vector<BlockState> blocks;   // the state of each block after the check (may be empty)
    platform::FileSystem* fileSystem = nullptr;  // free space; nothing: the machine's
};

struct RebuildOutcome {
    std::int32_t result = REBUILD_WRITE_ERROR;
    std::uint64_t neededBytes = 0;     // result 3 for want of space: the bytes needed
    bool noSpace = false;
    std::string spaceOn;               // then: where the file system of the new archive is mounted
    std::uint32_t blocksReplaced = 0;  // blocks taken from the answer
    std::uint32_t blocksLeft = 0;      // blocks of the new archive that do not match their digest
                                       // (damaged, and no answer replaced them)
    std::uint64_t zeroBytes = 0;       // bytes past the end of the damaged file written as zeros
    bool verified = false;             // the new archive passed the reader's check again
};

// Writes the rebuilt archive. `stop`, when given, is polled between blocks. The request is taken
// whole (move it in): the block table it carries is let go once the blocks are planned, so that
// what the rebuild holds per block stays small.
RebuildOutcome SALVAR_NUEVO_QVR(RebuildRequest request, const std::atomic<bool>* stop = nullptr,
                                std::atomic<int>* gauge = nullptr);

// What a rebuild's outcome tells the user, in the language of the moment: one message box each,
// in order (a rebuild stopped for want of space says how many bytes it needs on which file system,
// then that the file system is full). `warning` is
// false for a rebuilt archive (whole or partial), whose boxes are informations. Nothing for a
// cancelled rebuild.
struct RebuildText {
    bool warning = true;
    std::string text;
};
std::vector<RebuildText> rebuildTexts(const RebuildOutcome& outcome);

// The rebuild on a thread of its own, for a window that must stay responsive.
class RebuildJob {
public:
    explicit RebuildJob(RebuildRequest request);
    ~RebuildJob();  // stops and waits
    RebuildJob(const RebuildJob&) = delete;
    RebuildJob& operator=(const RebuildJob&) = delete;
    bool finished() const;
    int gauge() const;
    void wait();
    // Valid once finished().
    const RebuildOutcome& outcome() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The name the repair button proposes: the damaged archive's folder and name without its
// extension, then ".FIX.qvr" (/data/photos.qvr gives /data/photos.FIX.qvr).
std::string proposedRebuildName(const std::string& damagedPath);
// A path with the extension of its file name (from its last dot) replaced by `extension`
// (".tvz", ".tvq"); appended when the name has none.
std::string withExtension(const std::string& path, const std::string& extension);

}  // namespace quindrell::repair
