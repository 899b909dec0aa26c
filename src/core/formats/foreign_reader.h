#pragma once
// One interface for every foreign archive format the program reads (ZIP, TAR plain or inside
// gzip or bzip2, ISO 9660 images): open it, walk its entries in archive order with name, size
// and kind, and copy the data of the entry the walk stands on into a sink. The listing and the
// foreign extraction job work through this interface only; a new format is one more file that
// implements it and one more line in the table of foreign_extensions.h.
//
//   auto r = openForeignReader(ForeignKind::Gzip, std::move(source));
//   ForeignEntry e;
//   while (r->next(e)) if (wanted(e)) r->read(sink);
//   if (r->failed()) ... damage was met; the entries returned were good

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/byte_source.h"

namespace quindrell::formats {

enum class EntryKind : std::uint8_t {
    File,          // a regular file: its bytes are read with read()
    Folder,
    HardLink,      // another name for an earlier entry's content (linkName)
    SymbolicLink,  // not extracted
    Special,       // device, FIFO, volume label, or a kind the reader cannot turn into a file
    Continued,     // TAR: the rest of a file whose start lies in the volume before (not extracted)
};

// A modification time as stored: seconds since 1970 (UTC) and nanoseconds.
struct StoredTime {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
};

struct ForeignEntry {
    std::string name;             // path inside the archive as UTF-8, "/" between folders
    std::uint64_t size = 0;       // bytes of data (hard link: 0 until resolved by the caller)
    std::uint64_t packedSize = 0; // bytes the data take in the archive (ZIP: compressed size)
    EntryKind kind = EntryKind::File;
    std::string linkName;         // target of a link
    std::uint64_t position = 0;   // where the entry lies (TAR: its first header; ZIP: its
                                  // directory record; ISO: its first extent's byte offset)
    std::uint64_t ordinal = 0;    // its number in the walk, from 0; the same on every walk
    bool encrypted = false;       // ZIP: the data are enciphered (not read)
    std::optional<std::uint16_t> mode;      // permission and mode bits as stored (07777), when stored
    std::optional<StoredTime> modified;     // modification time, when stored
};

// Receives an entry's bytes in order; false stops the copy (a write failed, the job stops).
class DataSink {
public:
    virtual ~DataSink() = default;
    virtual bool write(const std::uint8_t* data, std::size_t size) = 0;
    // n zero bytes that a sparse file leaves as a hole; a sink that can leave a hole in place of
    // them does so. This one writes the zeros.
    virtual bool hole(std::uint64_t n);
    // ZIP: the entry's local header gives it another name than the archive's directory; its data
    // are read all the same, under the directory's name.
    virtual void localNameDiffers(std::string_view /*localName*/) {}
};

enum class ReadStatus : std::uint8_t {
    Ok,
    Damaged,      // the bytes do not match their check value (CRC) or do not decompress
    Truncated,    // the archive ends, or a read fails, before the entry's last byte
    Short,        // the data end (their stream is complete) before the size the archive records
    Unsupported,  // enciphered, or a compression method the reader does not know
    Stopped,      // the sink refused a write
};

class ForeignReader {
public:
    virtual ~ForeignReader() = default;
    // The next entry in archive order; false at the end of the archive or at damage that ends the
    // walk (failed()).
    virtual bool next(ForeignEntry& entry) = 0;
    // Copies the data of the entry last returned by next() into the sink; at most once per entry.
    virtual ReadStatus read(DataSink& sink) = 0;
    // Damage was met: the walk ended at it (a cut or corrupt archive) instead of the archive's end,
    // or went on past it to the next entry that could be read (TAR), or (ISO) passed damage that may
    // have hidden entries.
    virtual bool failed() const = 0;
    // Where a walk that went on past damage met it (ISO: the folders whose records could not all be
    // read, "" for the root); empty when failed() means that the walk ended there.
    virtual std::vector<std::string> damagedPlaces() const { return {}; }
    // Bytes of the archive file consumed so far, for a progress bar against its size.
    virtual std::uint64_t consumed() const = 0;

    // Readers that reach any entry directly (ZIP, ISO 9660) can read several entries at once: each
    // thread takes its own copy (nothing for readers that can only walk, TAR) and reads an entry
    // that a walk returned with readEntry.
    virtual std::unique_ptr<ForeignReader> copy() const { return nullptr; }
    virtual ReadStatus readEntry(const ForeignEntry&, DataSink&) { return ReadStatus::Unsupported; }
};

// The formats these readers read.
enum class ForeignKind : std::uint8_t { Zip = 3, Tar = 4, Gzip = 5, Bzip2 = 6, Iso = 8 };

// The kind a file name's extension calls for (FOREIGN_EXTENSIONS of foreign_extensions.h, ASCII
// case ignored); nothing for any other.
std::optional<ForeignKind> foreignKindOf(std::string_view path);

// Why a reader could not be opened.
enum class OpenError : std::uint8_t {
    None,
    NotRecognized,  // ZIP: no directory found (ZIP_TEXTO2)
    NoGlobalInfo,   // ZIP: the directory's head is unreadable (ZIP_TEXTO3)
    IsoTooSmall,    // ISO results 1, 2, 3
    IsoInvalid,
    IsoDamaged,
    Unreadable,     // anything else (ZIP_TEXTO9)
};

struct OpenedReader {
    std::unique_ptr<ForeignReader> reader;  // null on failure
    OpenError error = OpenError::None;
};

// Opens a reader over the archive's bytes. `readAhead` decompresses a compressed TAR on a thread
// of its own (extraction); a listing walks without it.
OpenedReader openForeignReader(ForeignKind kind, std::shared_ptr<common::ByteSource> source,
                               bool readAhead = false);

}  // namespace quindrell::formats
