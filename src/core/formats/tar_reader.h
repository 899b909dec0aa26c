#pragma once
// A sequential reader of TAR archives: POSIX ustar (with its name prefix), pax extended headers
// (path, linkpath, size; global headers too), GNU long names and long link names, the old v7
// layout, numbers in octal (padded with blanks or NUL bytes) or in base-256, pax "mtime" with its
// fraction of a second. Extension records
// never appear as entries of their own: they only give the entry that follows its name, link
// or size. An entry's FilePos is the position of its first record, extension records included.
//
// Sparse files come in the GNU form (type "S", its map in the header and in the extension records
// that follow it) and in the pax forms 0.0 (GNU.sparse.offset / numbytes pairs), 0.1
// (GNU.sparse.map) and 1.0 (the map at the head of the data): such an entry has the file's real
// size, and ReadFile gives the file with its holes (DataSink::hole). A map whose pieces are out of
// order, overlap, pass the real size or need more data than the entry holds makes the entry damaged.
//
// The reader walks records front to back over an InputStream (a file, or the output of a
// decompressor), so a compressed archive is never held whole. Two all-zero records (or one at the
// data's very end) end the archive. Any other header that cannot be read (a wrong checksum, a wiped
// record, a number that is not a number, data shifted off their records) is damage: damaged() is
// set and the walk goes on at the next record that holds a valid header, as tar itself recovers.
// Data that end before their size end the walk, damaged() set; the entries returned before stay good.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/formats/foreign_reader.h"
#include "core/formats/input_stream.h"

namespace quindrell::formats {

enum class TFileType : std::uint8_t {
    ftNormal,
    ftLink,
    ftSymbolicLink,
    ftCharacter,
    ftBlock,
    ftDirectory,
    ftFifo,
    ftContiguous,
    ftDumpDir,
    ftMultiVolume,
    ftVolumeHeader,
    ftSparse,  // a sparse file (GNU "S", or pax GNU.sparse keys): Size is its real size
};

// Mode bits as stored (the low 12 bits of the mode field).
inline constexpr std::uint16_t tpReadByOwner = 0400, tpWriteByOwner = 0200, tpExecuteByOwner = 0100;
inline constexpr std::uint16_t tpReadByGroup = 040, tpWriteByGroup = 020, tpExecuteByGroup = 010;
inline constexpr std::uint16_t tpReadByOther = 04, tpWriteByOther = 02, tpExecuteByOther = 01;
inline constexpr std::uint16_t tmSetUid = 04000, tmSetGid = 02000, tmSaveText = 01000;

struct TTarDirRec {
    std::string Name;
    std::int64_t Size = 0;
    double DateTime = 0;            // days since 30 December 1899 (mtime / 86400 + 25569)
    std::uint16_t Permissions = 0;  // tp* bits
    TFileType FileType = TFileType::ftNormal;
    std::string LinkName;
    std::int32_t UID = 0;
    std::int32_t GID = 0;
    std::string UserName;
    std::string GroupName;
    bool ChecksumOK = false;
    std::uint16_t Mode = 0;         // tm* bits
    std::string Magic;              // "ustar" for ustar, pax and GNU archives
    std::int32_t MajorDevNo = 0;
    std::int32_t MinorDevNo = 0;
    std::int64_t FilePos = 0;
    StoredTime Modified;            // mtime field, or a pax "mtime" with its fraction
};

class TTarArchive {
public:
    explicit TTarArchive(InputStream& stream) : stream_(stream) {}

    // The next entry; false at the archive's end, or at damage that ends the walk.
    bool FindNext(TTarDirRec& rec);
    // Copies the current entry's data (what is left of them) into the sink, a sparse file's holes
    // included, and steps over the padding to the next record.
    ReadStatus ReadFile(DataSink& sink);
    // Damage was met: the walk ended at it or went on past it.
    bool damaged() const { return damaged_; }
    const std::string& damage() const { return damage_; }

    struct SparsePiece {
        std::uint64_t offset = 0;  // where the piece's bytes go in the file
        std::uint64_t size = 0;
    };

private:
    // What ReadFile gives for the current entry.
    enum class Content : std::uint8_t { Plain, Sparse, Damaged, Unsupported };

    std::size_t readRecord(std::uint8_t* record);
    bool skipRest();
    bool finish();
    bool fail(const char* why);
    void noteDamage(const char* why);
    ReadStatus copyData(DataSink& sink, std::uint64_t n);
    // The map of a GNU "S" header and of the extension records after it; false when the archive ends.
    bool readGnuSparse(const std::array<std::uint8_t, 512>& header);
    // The map at the head of a pax 1.0 sparse entry's data; false when the archive ends.
    bool readSparseMapData();
    // Checks the map against the real size and the data left; sets content_.
    void settleSparse();

    // The steps of FindNext. Pending: the extension headers met since the last entry and where
    // the walk stands (scanning past damage, where the entry's first header lies).
    struct Pending;
    // The next header record and its position, stepping over zero records; false when the walk
    // ends there.
    bool readHeader(Pending& p, std::array<std::uint8_t, 512>& h, std::uint64_t& pos);
    // A damaged header: what was pending is dropped and every record is tried until one is valid.
    void damagedHeader(Pending& p, const char* why);
    // Reads the data of an extension header and keeps what it says; false when the archive ends.
    bool readExtension(std::uint8_t flag, std::int64_t size, Pending& p);
    // The entry's fields from its header; false when a number field is not a number.
    bool recordOf(const std::array<std::uint8_t, 512>& h, std::int64_t size, TTarDirRec& rec) const;
    // What the global and pending extension headers say over the header's fields.
    void applyExtensions(const Pending& p, TTarDirRec& rec) const;
    // The data that follow the header: their size and padding, and a sparse file's map; false
    // when the archive ends.
    bool settleContent(const std::array<std::uint8_t, 512>& h, Pending& p, TTarDirRec& rec);

    InputStream& stream_;
    std::uint64_t toSkip_ = 0;   // data of the current entry not yet read
    std::uint64_t padding_ = 0;  // padding after them
    bool damaged_ = false;
    bool ended_ = false;
    std::string damage_;
    Content content_ = Content::Plain;
    std::uint64_t realSize_ = 0;          // a sparse entry's size as a file
    std::vector<SparsePiece> map_;        // a sparse entry's pieces
    // Global pax values, in force for every later entry.
    std::string globalPath_, globalLink_;
    bool globalHasSize_ = false;
    std::uint64_t globalSize_ = 0;
    bool globalHasTime_ = false;
    StoredTime globalTime_;
};

// The ForeignReader over a TAR archive.
std::unique_ptr<ForeignReader> makeTarReader(std::unique_ptr<InputStream> stream);

// Maps a TAR entry onto the interface's kinds: regular (a name ending in "/" is a folder),
// hard link, symbolic link, folder, the continuation of a file from the volume before (type "M"),
// and everything else special.
EntryKind entryKindOf(const TTarDirRec& rec);

}  // namespace quindrell::formats
