#pragma once
// The archive reader: opens a QVR archive (a single file, or volume 1 of a set; an old QKD2
// archive is recognised and read too) or a further volume of a set, verifies what can be verified
// without reading the blocks, and fills the archive session (archive/records.h).
//
// The reader records damage instead of rejecting: a failed check sets one of the damage flags of
// the TQVR record or an entry's DANADO flag, and a damaged header section is restored from an
// intact trailer. Only a missing file, a foreign file, a wrong version or a damaged file-table head
// stop it. Every count, length and offset read from the file is checked against the bytes present
// before it is used, so a damaged or hostile file gives a result code and flags, never a crash or
// an allocation beyond what the file holds.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/archive/records.h"
#include "core/common/byte_source.h"
#include "core/platform/dialogs.h"

namespace quindrell::extract {

// Result codes of FUN_DESCOMPRIMIR_COMPROBARF and FUN_DESCOMPRIMIR_COMPROBARF_MULTI.
inline constexpr std::int32_t RESULT_OK = 0;             // opened; the flags say what is wrong
inline constexpr std::int32_t RESULT_NOT_ARCHIVE = 1;    // foreign file, or tables not findable
inline constexpr std::int32_t RESULT_MISSING = 2;        // missing or not openable
inline constexpr std::int32_t RESULT_VERSION = 3;        // format version not QKD_VERSION
inline constexpr std::int32_t RESULT_FILE_TABLE = 4;     // file-table tag or version wrong
inline constexpr std::int32_t RESULT_OTHER_SET = -1;     // volume of another set (volume reader)

// How the reader reaches the user. Everything is optional.
struct ReaderUi {
    // Error boxes for results 1 to 4 go here when the caller asks for them (showErrors).
    platform::Dialogs* dialogs = nullptr;
    // Progress of reading the entries, 0 to 100 (the archive window's gauge).
    std::function<void(int)> gauge;
    // Called every 100 file-table entries, and every 100 block-table entries when the block table
    // is decoded on the calling thread, so that a window stays responsive.
    std::function<void()> processEvents;
    // Progress of reading the block table, 0 to 100 (the repair windows' Gauge3). It may be called
    // from a thread of the reader's own.
    std::function<void(int)> tableGauge;
};

// Opens FileName as a new archive: discards the previous archive (every archive field of the
// session, see ArchiveSession::resetArchive), then fills QVR, FICHEROS and the window fields.
// TIPO_ARCHIVO becomes ArchiveKind::Own. Returns RESULT_OK .. RESULT_FILE_TABLE; with showErrors the error box
// of the result (COMP_ERR_0001 .. COMP_ERR_0004, OK button) is shown through ui.dialogs.
std::uint8_t FUN_DESCOMPRIMIR_COMPROBARF(archive::ArchiveSession& session, const std::string& FileName,
                                         bool ShowErrors, const ReaderUi& ui = {});

// Reads the next volume of the set whose volume 1 is in QVR: NUM_PARTES + 1 becomes its index n,
// its record is MULTI_QVR[n] and its entries are appended to FICHEROS. Returns RESULT_OK ..
// RESULT_FILE_TABLE (messages as above), or RESULT_OTHER_SET (no message) when its set identity
// differs from volume 1's. NUM_PARTES stays raised on every result; the caller lowers it when it
// refuses the volume (results 1, 2, 3, -1). TAM_COMPRIMIDO and TAM_DESCOMPRIMIDO change only for
// an accepted volume (results 0 and 4).
std::int32_t FUN_DESCOMPRIMIR_COMPROBARF_MULTI(archive::ArchiveSession& session, const std::string& FileName,
                                               bool ShowErrors, const ReaderUi& ui = {});

// The same two readers over any byte source (bytes in memory for tests and fuzzing); `name`
// becomes NOMBRE / NOMBRE_ARCHIVO. No message is shown.
std::uint8_t readArchive(archive::ArchiveSession& session, common::ByteSource& source, const std::string& name,
                         const ReaderUi& ui = {});
std::int32_t readVolume(archive::ArchiveSession& session, common::ByteSource& source, const std::string& name,
                        const ReaderUi& ui = {});

// The reader as the repair tool uses it on one file (a single archive or any one volume): no old
// format is recognised (a file without the QVR magic is read as a damaged QVR file), and a
// file-table head that fails (result RESULT_FILE_TABLE) still lets the block table be read, so that
// the blocks can be checked against it.
//
// What the repair read keeps of the file-table entries (every entry is read and checked either way,
// and counted in FICHEROS_AQUI): Named, as the archive reader does; Stored, each clear entry's name
// left undecoded (its stored bytes in NOMBRE_CIFRADO, NOMBRE empty) for the caller to decode with
// setNameFromStored (qvr_names.h) when it needs them; Counted, no entry kept in FICHEROS.
enum class RepairEntries { Named, Stored, Counted };
std::uint8_t readArchiveForRepair(archive::ArchiveSession& session, common::ByteSource& source, const std::string& name,
                                  const ReaderUi& ui = {}, RepairEntries entries = RepairEntries::Named);

// The rule by which the pieces of a file cut between volumes are joined: `next` continues `prev`
// when `prev` goes on (split 250 or 220), `next` began earlier (split 200 or 220), it lies in the
// next volume, has the same size and protection, and starts where `prev`'s blocks end.
bool piecesJoin(const archive::Tfichero& prev, const archive::Tfichero& next);

// One file of a set as its pieces are joined from FICHEROS index `first` on: a piece that goes on
// (split 250) or began earlier (split 200) is followed by the entries after it for as long as each
// joins the one before (piecesJoin), up to a piece that ends the file (split 200). `parts` are the
// FICHEROS indexes of the later pieces, `broken` tells that no piece ended the file (the chain
// broke, or the entries ran out), and `next` is the index of the entry that begins the next file.
// Any other entry (whole, or a first piece with split 220) stands alone.
struct SetFile {
    std::size_t first = 0;
    archive::TPARTES parts;
    bool broken = false;
    std::size_t next = 0;
};
SetFile followPieces(const archive::TLISTA_FICHEROS& entries, std::size_t first);

// The bytes of a file of `size` bytes that `blocks` blocks hold from `start` on.
std::uint64_t bytesHeld(std::uint64_t start, std::uint64_t blocks, std::uint64_t size);

// The file list of a set (FICHEROS_SELECCIONADOS_MULTIPARTES): one element per file (followPieces),
// the pieces of a file cut between volumes joined into the element of its first piece (PARTES,
// N_PARTES, ULTIMO_VOLUMEN). A broken chain leaves the element PARTIDO and INCOMPLETO and the entry
// that broke it becomes an element of its own; a first piece with split 220 stays PARTIDO without
// INCOMPLETO. The element is DANADO when any of its pieces is. Sets
// FICHEROS_SELECCIONADOS_MULTIPARTES_NUM and NUM_ENTRADAS to the element count. Built from all of
// FICHEROS, so it can be rebuilt at will.
void buildSetFileList(archive::ArchiveSession& session);

// True when the header or a table of this file is damaged (the archive window then offers only a
// repair for the first volume; for a later one, files of the set may be missing or short).
bool framingDamaged(const archive::TQVR& record);

// The files a set records (header files total of the first volume read whose section 1 is intact)
// against the files its set file list holds (elements that begin a file: a piece that continues a
// file whose beginning was not found is not counted). Nothing for a single archive, or when no
// volume's files total can be trusted.
struct SetFileCount {
    std::int64_t recorded = 0;
    std::int64_t found = 0;
};
std::optional<SetFileCount> countSetFiles(const archive::ArchiveSession& session);

}  // namespace quindrell::extract
