#pragma once
// The ISO 9660 image reader: volume descriptors, type L path tables and directory records, read
// into ISO_FOR with two name sets (the primary descriptor's names, and the Joliet names of a
// supplementary descriptor whose escape sequences say Joliet). Files recorded in several extents
// (the multi-extent flag, files of 4 GiB or more) are joined into one file. Every position and
// length is checked against the image before it is used, and path tables and directories are read
// a piece at a time, whatever size they declare: a block size of 0, a path table larger than the
// image, a parent number that names no earlier directory, a folder path longer than a file system
// takes (4,095 bytes), a directory walked twice, or a path table or directory that starts beyond
// the image's end is damage (result 3). Names of the primary set lose their version suffix (";1")
// and a trailing "." unless the image is of ISO 9660:1999 (an enhanced volume descriptor), whose
// names have none and may hold ";" as an ordinary character.
//
// A Joliet tree may leave files out that the primary tree holds (a tool leaves out what its
// Joliet rules cannot name, such as paths over 240 bytes): files of the primary set whose data
// (first block and size) no Joliet file has (Rock Ridge links and devices apart) are added to the Joliet set under their primary names,
// in the Joliet folder their primary folder matches (the folders are matched by the files they
// share) or else under their primary path. Inside a directory, records that cannot be read (a damaged
// length byte, a "." record of length 0, a zeroed sector) are passed over to the next record that
// holds together, and the folder is named in the set's list of damaged folders; a sector without
// records ends a directory whose size runs on. Rock Ridge and other system-use fields, extended
// attributes and boot records are not read.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/common/byte_source.h"
#include "core/formats/foreign_reader.h"

namespace quindrell::formats {

// One volume descriptor as read.
struct tvpd {
    std::string systemId;   // bytes 8 to 39 (primary only)
    std::string volumeId;   // bytes 40 to 71 (primary only)
    std::uint16_t blockSize = 0;        // bytes 128-129
    std::uint32_t pathTableSize = 0;    // bytes 132-135
    std::uint32_t pathTableL = 0;       // bytes 140-143
    std::uint32_t pathTableLOptional = 0;  // bytes 144-147
    std::uint32_t rootSize = 0;         // bytes 166-169: the root directory's data length
};

// One extent of a file's data.
struct TExtent {
    std::uint32_t block = 0;
    std::uint64_t size = 0;
};

// One file of the image.
struct tficheros {
    std::string path;           // from the image root, "/" between folders, no leading "/"
    std::uint32_t firstBlock = 0;
    std::uint64_t size = 0;     // the whole file (the sum of its extents)
    std::vector<TExtent> extents;  // in file order
    std::uint32_t folder = 0;   // its folder: 0-based place in the set's list of directories
    bool special = false;       // primary set: Rock Ridge says it is a link or no regular file
};
using TFICHEROS_ISO = std::vector<tficheros>;

// One directory from a path table.
struct Tdirectorio {
    std::string name;        // "/" for the root
    std::uint32_t parent = 0;  // 1-based number of the parent in the same table
    std::uint32_t extent = 0;
    std::string fullPath;    // empty for the root
};

struct TISO_FOR {
    bool primaryFound = false;
    bool supplementaryFound = false;  // a Joliet descriptor
    tvpd primary;
    tvpd supplementary;
    std::uint64_t imageSize = 0;
    bool level4 = false;              // an enhanced descriptor (ISO 9660:1999): names carry no version
    bool secondSetInUse = false;      // the Joliet names were read: the listing shows them
    std::vector<Tdirectorio> directories1, directories2;
    TFICHEROS_ISO files1, files2;  // files2 ends with the primary files its tree leaves out
    // The folders of each set whose records could not all be read (full paths, "" the root).
    std::vector<std::string> damaged1, damaged2;

    // The files the listing shows, and the block size their extents are counted in.
    const TFICHEROS_ISO& files() const { return secondSetInUse ? files2 : files1; }
    std::uint32_t blockSize() const { return secondSetInUse ? supplementary.blockSize : primary.blockSize; }
    const std::vector<std::string>& damagedFolders() const { return secondSetInUse ? damaged2 : damaged1; }
};

inline constexpr int ISO_OK = 0;
inline constexpr int ISO_TOO_SMALL = 1;  // below 35,000 bytes
inline constexpr int ISO_INVALID = 2;    // not an ISO 9660 image
inline constexpr int ISO_DAMAGED = 3;    // damaged structure or a read error

// Reads the image's structure into `out` (which is reset first). After a result other than 0
// the lists hold what was read before the stop.
int ISO_LEER_ISO(common::ByteSource& image, TISO_FOR& out);

// The ForeignReader over an image: walks the files of the name set in use.
OpenedReader openIsoReader(std::shared_ptr<common::ByteSource> source);

}  // namespace quindrell::formats
