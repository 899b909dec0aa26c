#pragma once
// A sequential reader of TAR archives: POSIX ustar (with its name prefix), pax extended headers
// (path, linkpath, size; global headers too), GNU long names and long link names, the old v7
// layout, numbers in octal (padded with blanks or NUL bytes) or in base-256. Extension records
// never appear as entries of their own: they only give the entry that follows its name, link
// or size. An entry's FilePos is the position of its first record, extension records included.
//
// The reader walks records front to back over an InputStream (a file, or the output of a
// decompressor), so a compressed archive is never held whole. A header whose checksum is wrong
// (neither the unsigned nor the old signed sum), a number that is not a number, or data that end
// before their size ends the walk with damaged() set; the entries returned before stay good.

#include <cstdint>
#include <string>

#include "formats/foreign_reader.h"
#include "formats/input_stream.h"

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
    ftSparse,  // GNU sparse file: its data are a map of holes, not the file's bytes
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
};

class TTarArchive {
public:
    explicit TTarArchive(InputStream& stream) : stream_(stream) {}

    // The next entry; false at the archive's end or at damage (damaged()).
    bool FindNext(TTarDirRec& rec);
    // Copies the current entry's data (what is left of them) into the sink and steps over the
    // padding to the next record.
    ReadStatus ReadFile(DataSink& sink);
    bool damaged() const { return damaged_; }
    const std::string& damage() const { return damage_; }

private:
    bool skipRest();
    bool finish();
    bool fail(const char* why);

    InputStream& stream_;
    std::uint64_t toSkip_ = 0;   // data of the current entry not yet read
    std::uint64_t padding_ = 0;  // padding after them
    bool damaged_ = false;
    bool ended_ = false;
    std::string damage_;
    // Global pax values, in force for every later entry.
    std::string globalPath_, globalLink_;
    bool globalHasSize_ = false;
    std::uint64_t globalSize_ = 0;
};

// The ForeignReader over a TAR archive.
std::unique_ptr<ForeignReader> makeTarReader(std::unique_ptr<InputStream> stream);

// Maps a TAR entry onto the interface's kinds: regular (a name ending in "/" is a folder),
// hard link, symbolic link, folder, and everything else special.
EntryKind entryKindOf(const TTarDirRec& rec);

}  // namespace quindrell::formats
