/*
 * Encodes and decodes the file table: a 25-byte head, entries of varying width that each end in
 * their own checksum, and optionally an enciphered section with more entries. The class and split
 * bytes lead each entry because they decide which fields follow and how wide they are.
 * FileTableBuilder collects everything in one buffer, and its finish patches the head last, since
 * size and MD5 depend on the rest. On the way back, viewFileEntry does the bounds checks for an
 * entry, decodeFileEntry copies its result, and the table and section decoders step forward by the
 * encoded size, keeping the entries already read when the bytes run out.
 */
#include "core/archive/qvr_file_table.h"

#include <algorithm>

#include "core/archive/format_constants.h"
#include "core/archive/layout_bytes.h"
#include "core/archive/qvr_keys.h"
#include "core/common/bytes.h"
#include "core/common/general.h"

namespace quindrell::archive {

// ---- file-table entries ----

FileEntry makeFileEntry(std::uint64_t size, std::uint8_t split, std::uint64_t start,
                        std::uint32_t firstBlock, bool protectedEntry,
                        std::vector<std::uint8_t> storedName) {
    FileEntry e;
    // The class follows the whole file size, not the part stored here, so a start up to that size
    // fits the same field width.
    e.classByte = entryClassFor(size, protectedEntry);
    e.split = split;
    e.size = size;
    // Without a start field the decoder reads start as 0, so the count must be based on 0 as well.
    // For size 200,000 and start 65,535, split 200 gives 3 blocks, while split 100 ignores the
    // start and gives 4.
    e.start = hasStartField(split) ? start : 0;
    e.blockCount = static_cast<std::uint32_t>(blockCountFor(size, e.start));  // caller: blockCountFits
    e.firstBlock = firstBlock;
    e.storedName = std::move(storedName);
    return e;
}

std::size_t fileEntrySize(const FileEntry& e) {
    // Must mirror the fields of encodeFileEntry. A whole entry of class 200 with an empty name
    // takes 2 + 2 + 0 + 1 + 4 + 2 + 0 + 4 = 15 bytes.
    const unsigned w = sizeFieldWidth(e.classByte);
    return 2 + w + (hasStartField(e.split) ? w : 0) + countFieldWidth(e.classByte) + 4 + 2 +
           e.storedName.size() + 4;
}

bool encodeFileEntry(const FileEntry& e, std::vector<std::uint8_t>& out) {
    // Tested before the first append, so that a refused entry leaves out unchanged.
    if (e.storedName.size() > 0xFFFF) return false;
    const std::size_t at = out.size();
    const unsigned w = sizeFieldWidth(e.classByte);
    out.push_back(e.classByte);
    out.push_back(e.split);
    common::appendLEN(out, e.size, w);
    if (hasStartField(e.split)) common::appendLEN(out, e.start, w);
    common::appendLEN(out, e.blockCount, countFieldWidth(e.classByte));
    common::appendLE32(out, e.firstBlock);
    common::appendLE16(out, static_cast<std::uint16_t>(e.storedName.size()));
    out.insert(out.end(), e.storedName.begin(), e.storedName.end());
    // The sum starts at this entry, not at the start of out, and is computed before its own four
    // bytes are appended.
    common::appendLE32(out, common::CHECKSUM(std::span(out).subspan(at)));
    return true;
}

Decoded<FileEntryView> viewFileEntry(std::span<const std::uint8_t> bytes) {
    FileEntryView r;
    FileEntry& e = r.fields;
    std::size_t o = 0;
    // Each advance of o follows a check that covers it, so o stays within the size and the
    // subtraction cannot wrap.
    auto need = [&](std::size_t n) { return bytes.size() - o >= n; };
    if (!need(2)) return DecodeError::Truncated;
    e.classByte = bytes[0];
    e.split = bytes[1];
    o = 2;
    const unsigned w = sizeFieldWidth(e.classByte);
    r.knownClass = w != 0;
    if (r.knownClass) {
        const unsigned cw = countFieldWidth(e.classByte);
        // One check covers all the fixed fields: class 0 with split 220 needs 8 + 8 + 4 + 4 = 24
        // bytes.
        const std::size_t fields = w + (hasStartField(e.split) ? w : 0) + cw + 4;
        if (!need(fields)) return DecodeError::Truncated;
        e.size = common::getLEN(&bytes[o], w);
        o += w;
        e.start = 0;
        if (hasStartField(e.split)) {
            e.start = common::getLEN(&bytes[o], w);
            o += w;
        }
        e.blockCount = static_cast<std::uint32_t>(common::getLEN(&bytes[o], cw));
        o += cw;
        e.firstBlock = common::getLE32(&bytes[o]);
        o += 4;
    } else {
        // An unknown class carries no size, start, count or first-block fields.
        e.size = 0;
        e.blockCount = 0;
        e.firstBlock = 0;
    }
    if (!need(2)) return DecodeError::Truncated;
    const std::uint16_t len = common::getLE16(&bytes[o]);
    o += 2;
    // Including the checksum here is what lets fileEntryChecksumOk subtract 4 from the encoded
    // size.
    if (!need(std::size_t{len} + 4)) return DecodeError::Truncated;
    r.storedName = bytes.subspan(o, len);
    o += len + 4;
    r.encoded = bytes.first(o);
    return r;
}

bool fileEntryChecksumOk(const FileEntryView& view) {
    // Precondition: the view comes from a successful viewFileEntry. On a default-constructed view
    // the subtraction would wrap.
    const std::size_t body = view.encoded.size() - 4;
    return common::getLE32(&view.encoded[body]) == common::CHECKSUM(view.encoded.first(body));
}

Decoded<FileEntryRead> decodeFileEntry(std::span<const std::uint8_t> bytes) {
    auto view = viewFileEntry(bytes);
    if (!view) return view.error();
    FileEntryRead r;
    r.entry = view->fields;
    // The view leaves fields.storedName empty, so the name is copied here and no longer depends on
    // the input bytes.
    r.entry.storedName.assign(view->storedName.begin(), view->storedName.end());
    r.knownClass = view->knownClass;
    r.checksumOk = fileEntryChecksumOk(*view);
    r.encodedSize = view->encoded.size();
    return r;
}

// ---- file table ----

void encodeFileTableHead(const FileTableHead& head, std::vector<std::uint8_t>& out) {
    detail::appendBytes(out, kFileTableTag);
    out.push_back(head.version);
    out.push_back(head.reserved);
    detail::appendBytes(out, head.md5);
    common::appendLE32(out, head.entriesSize);
}

Decoded<FileTableHead> decodeFileTableHead(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kFileTableHeadSize) return DecodeError::Truncated;
    if (!detail::equalsAt(bytes, 0, kFileTableTag)) return DecodeError::BadTag;
    // Unlike in the block table, another version ends the decoding instead of setting a flag.
    if (bytes[3] != common::QKD_BDF_VERSION) return DecodeError::BadVersion;
    FileTableHead h;
    h.version = bytes[3];
    h.reserved = bytes[4];
    h.md5 = detail::getBytes<16>(&bytes[5]);
    h.entriesSize = common::getLE32(&bytes[21]);
    return h;
}

FileTableBuilder::FileTableBuilder() {
    bytes_.reserve(4096);
    encodeFileTableHead(FileTableHead{}, bytes_);
    entriesEnd_ = bytes_.size();
}

bool FileTableBuilder::addEntry(const FileEntry& e) {
    if (sectionAdded_) return false;
    if (!encodeFileEntry(e, bytes_)) return false;
    entriesEnd_ = bytes_.size();
    return true;
}

bool FileTableBuilder::addEncodedEntries(std::span<const std::uint8_t> entries) {
    if (sectionAdded_) return false;
    // The bytes are taken as they are, without a check; a partial entry would shift the reading of
    // everything after it.
    bytes_.insert(bytes_.end(), entries.begin(), entries.end());
    entriesEnd_ = bytes_.size();
    return true;
}

bool FileTableBuilder::addInvisibleSection(std::span<const FileEntry> entries, std::u16string_view keyText,
                                           const Vector16& iv) {
    if (sectionAdded_) return false;
    // Tested before the key, so an empty list succeeds without one, and further entries can still
    // be added.
    if (entries.empty()) return true;
    if (keyText.empty()) return false;
    // Built apart from bytes_, so a failing entry leaves the table unchanged and the encipherment
    // touches only the section.
    std::vector<std::uint8_t> section;
    detail::appendBytes(section, kSectionMarker);
    for (const FileEntry& e : entries)
        if (!encodeFileEntry(e, section)) return false;
    encipherUnit(keyText, iv, section);
    bytes_.insert(bytes_.end(), section.begin(), section.end());
    // entriesEnd_ is deliberately left alone: the size field must mark where the section begins,
    // not where the table ends.
    sectionAdded_ = true;
    return true;
}

std::vector<std::uint8_t> FileTableBuilder::finish() {
    finishFileTable(bytes_, static_cast<std::uint32_t>(entriesEnd_));
    // After the move the buffer is cleared and given a fresh head, as in the constructor, so the
    // builder can start another table.
    std::vector<std::uint8_t> out = std::move(bytes_);
    bytes_.clear();
    bytes_.reserve(4096);
    encodeFileTableHead(FileTableHead{}, bytes_);
    entriesEnd_ = bytes_.size();
    sectionAdded_ = false;
    return out;
}

void finishFileTable(std::span<std::uint8_t> table, std::uint32_t entriesSize) {
    if (table.size() < kFileTableHeadSize) return;
    // The size must be in place before hashing, because the MD5 range starts with this field. The
    // digest itself, at bytes 5 to 20, lies outside that range.
    common::putLE32(&table[21], entriesSize);
    const Md5Digest m = md5OfRange(table.subspan(21));
    std::copy(m.begin(), m.end(), table.begin() + 5);
}

Decoded<FileTableRead> decodeFileTable(std::span<const std::uint8_t> table, std::uint32_t count) {
    auto head = decodeFileTableHead(table);
    if (!head) return head.error();
    FileTableRead r;
    r.head = *head;
    r.md5Ok = md5OfRange(table.subspan(21)) == r.head.md5;
    // Never trust the count for the reservation: an entry takes at least 12 bytes.
    r.entries.reserve(std::min<std::size_t>(count, (table.size() - kFileTableHeadSize) / 12));
    std::size_t at = kFileTableHeadSize;
    for (std::uint32_t i = 0; i < count; ++i) {
        // When the entries end exactly at the table end but the count asks for more, the empty
        // subspan gives Truncated and the loop stops.
        auto e = decodeFileEntry(table.subspan(at));
        if (!e) {
            r.truncated = true;
            break;
        }
        at += e->encodedSize;
        r.entries.push_back(std::move(e).value());
    }
    // The size field comes from the input, and a value past the table would make subspan
    // undefined; out of range, extraArea stays empty. The span points into table, which must
    // outlive the result.
    if (r.head.entriesSize >= kFileTableHeadSize && r.head.entriesSize <= table.size())
        r.extraArea = table.subspan(r.head.entriesSize);
    return r;
}

// ---- invisible section ----

Decoded<InvisibleSectionRead> decodeInvisibleSection(std::span<const std::uint8_t> enciphered,
                                                     std::u16string_view keyText, const Vector16& iv) {
    if (enciphered.size() < kSectionMarker.size()) return DecodeError::Truncated;
    // Deciphering works in place, so it needs a writable copy.
    std::vector<std::uint8_t> plain(enciphered.begin(), enciphered.end());
    if (!decipherUnit(keyText, iv, plain)) return DecodeError::WrongKey;
    // The marker is enciphered together with the entries, so a mismatch after deciphering is how a
    // wrong key shows.
    if (!detail::equalsAt(std::span<const std::uint8_t>(plain), 0, kSectionMarker)) return DecodeError::WrongKey;
    InvisibleSectionRead r;
    std::size_t at = kSectionMarker.size();
    // The section holds no count, so entries are read until the bytes are used up. Each decoded
    // entry consumes at least 8 bytes, so the loop ends.
    while (at < plain.size()) {
        auto e = decodeFileEntry(std::span<const std::uint8_t>(plain).subspan(at));
        if (!e) {
            r.truncated = true;
            break;
        }
        at += e->encodedSize;
        r.entries.push_back(std::move(e).value());
    }
    return r;
}

}  // namespace quindrell::archive
