#pragma once
// Opening and listing of foreign archives (ZIP, TAR, TAR inside gzip or bzip2, ISO 9660 images),
// chosen by the file name's extension, into the archive session: one FICHEROS entry per file the
// archive holds (folders, symbolic links, devices and pipes are not listed; a TAR hard link is,
// with the size of the file it names, and so is the rest of a file continued from another volume),
// the sizes and counts, and TIPO_ARCHIVO. A compressed TAR
// is walked through its decompressor and never held in memory.
//
// Failures are shown through the Dialogs (one box each) and give false; an archive that is
// damaged or cut short lists the entries that could be read, says so in a warning box and gives
// true.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/archive/records.h"
#include "core/common/message_ids.h"
#include "core/formats/foreign_reader.h"
#include "core/platform/dialogs.h"

namespace quindrell::extract {

namespace foreign_msg {
inline constexpr common::MessageId DamagedFile{1200};       // "...data do not match their check value: "
inline constexpr common::MessageId Enciphered{1201};        // "Enciphered entry, not extracted: "
inline constexpr common::MessageId CutShortInFile{1202};    // "The archive ends ... inside this file ...: "
inline constexpr common::MessageId CannotCreate{1203};      // "The file cannot be created: "
inline constexpr common::MessageId LinkTargetMissing{1204}; // "Hard link not extracted, ...: "
inline constexpr common::MessageId ListedUpToDamage{1205};  // box: the entries that could not be read are not listed
inline constexpr common::MessageId DamagedAfter{1206};      // log: the entries that could not be read are lost
inline constexpr common::MessageId WouldReplaceArchive{1207};  // "Not extracted, it would replace the archive ...: "
inline constexpr common::MessageId UnknownMethod{1208};     // "Not extracted, unknown compression method: "
inline constexpr common::MessageId ContinuedFromVolume{1209};  // "Not extracted, continued from another volume: "
inline constexpr common::MessageId LocalNameDiffers{1220};  // %1 path, %2 the local header's name
inline constexpr common::MessageId DamagedPlace{1221};      // log: %1 a folder some of whose files may be lost
inline constexpr common::MessageId ListedPastDamage{1222};  // box: entries of damaged places may be missing
}  // namespace foreign_msg

struct ForeignListingUi {
    platform::Dialogs* dialogs = nullptr;       // message boxes; null shows none
    std::function<void(int percent)> progress;  // the wait window's bar (0 to 100)
    // Called now and then (after every chunk of the walk): lets the windows breathe; false stops
    // the listing (the window was closed), which then gives false without a message.
    std::function<bool()> keepGoing;
    // Set when the archive was listed only up to damage (the warning box was shown).
    bool* damaged = nullptr;
};

// Lists the file into the session. False without a message for an extension that names no
// foreign format.
bool FUN_DESCOMPRIMIR_ZIP_RAR(archive::ArchiveSession& session, const std::string& fileName,
                              const ForeignListingUi& ui);

// The message (and its box's kind) for a reader that could not be opened.
common::MessageId foreignOpenMessage(formats::ForeignKind kind, formats::OpenError openError, platform::BoxKind* boxKind);

// The archive kind (TIPO_ARCHIVO) of a foreign format, and the foreign format of an archive kind:
// nothing for the own formats and for no archive.
archive::ArchiveKind archiveKindOf(formats::ForeignKind kind);
std::optional<formats::ForeignKind> foreignKindOf(archive::ArchiveKind kind);

// True for the kinds of archive listed here (ZIP, TAR, TAR in gzip or bzip2, ISO 9660).
bool isForeignKind(archive::ArchiveKind kind);

// True for the entries a listing shows: files, hard links, and the continuation of a file from
// another volume (shown, and named as not extracted).
bool isListed(formats::EntryKind kind);

// The message of an archive whose walk met `walked` entries and none that a listing shows, and
// which therefore is not opened: "Can not decompress the file..." for a TAR or an image that was
// damaged, "The file is damaged..." for such a ZIP directory, else "The file has no files".
// Nothing for a ZIP directory that holds folders alone: it is opened, with an empty list.
std::optional<common::MessageId> nothingListedMessage(formats::ForeignKind kind, std::uint64_t walked, bool damaged);

// The next entry of a walk, with its name and link name as they are listed and extracted: without
// "." components ("./a.txt" is "a.txt", as "tar -C DIR -cf x.tar ." names its files).
bool nextEntry(formats::ForeignReader& reader, formats::ForeignEntry& entry);

}  // namespace quindrell::extract
