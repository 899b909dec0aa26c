/*
 * Fills the archive session with the files of a foreign archive and holds the rules for kinds,
 * names and messages that go with such a listing. The listing clears the session's entries and
 * totals, picks a format from the file name, opens a reader and walks it once, turning each entry
 * that isListed accepts into a Tfichero. Totals grow during the walk, while the counts and the
 * verdict on damage wait until it has ended. TIPO_ARCHIVO is set last, so only a listing that
 * gives true changes it.
 */
#include "core/extract/foreign_listing.h"

#include <unordered_map>

#include "core/common/byte_source.h"
#include "core/common/catalogue.h"
#include "core/common/general.h"
#include "core/common/version.h"
#include "core/extract/safe_path.h"
#include "core/formats/foreign_reader.h"

namespace quindrell::extract {

using archive::ArchiveSession;
using archive::Tfichero;
using formats::EntryKind;
using formats::ForeignKind;
using formats::OpenError;

namespace {

void box(const ForeignListingUi& ui, platform::BoxKind kind, common::MessageId text) {
    if (ui.dialogs) ui.dialogs->message(kind, common::QKD_VERSION_TEXTO, common::DT(text), platform::Buttons::Ok);
}

// boxKind is written on every path. Errors with a text of their own are settled in the switch; the
// others depend on the format: Unreadable gives ZIP_TEXTO2 as a warning for a ZIP, ISO_ERR_003 for
// an image and ZIP_TEXTO9 for a TAR, plain or compressed.
common::MessageId openErrorMessage(ForeignKind kind, OpenError e, platform::BoxKind& boxKind) {
    boxKind = platform::BoxKind::Error;
    switch (e) {
        case OpenError::NotRecognized: boxKind = platform::BoxKind::Warning; return common::msg::ZIP_TEXTO2;
        case OpenError::NoGlobalInfo: boxKind = platform::BoxKind::Warning; return common::msg::ZIP_TEXTO3;
        case OpenError::IsoTooSmall: return common::msg::ISO_ERR_001;
        case OpenError::IsoInvalid: return common::msg::ISO_ERR_002;
        case OpenError::IsoDamaged: return common::msg::ISO_ERR_003;
        default: break;
    }
    if (kind == ForeignKind::Zip) {
        boxKind = platform::BoxKind::Warning;
        return common::msg::ZIP_TEXTO2;
    }
    return kind == ForeignKind::Iso ? common::msg::ISO_ERR_003 : common::msg::ZIP_TEXTO9;
}

}  // namespace

common::MessageId foreignOpenMessage(ForeignKind kind, OpenError openError, platform::BoxKind* boxKind) {
    platform::BoxKind k;
    const common::MessageId m = openErrorMessage(kind, openError, k);
    if (boxKind) *boxKind = k;
    return m;
}

archive::ArchiveKind archiveKindOf(ForeignKind kind) {
    switch (kind) {
        case ForeignKind::Zip: return archive::ArchiveKind::Zip;
        case ForeignKind::Tar: return archive::ArchiveKind::Tar;
        case ForeignKind::Gzip: return archive::ArchiveKind::Gzip;
        case ForeignKind::Bzip2: return archive::ArchiveKind::Bzip2;
        case ForeignKind::Iso: return archive::ArchiveKind::Iso;
    }
    // Reached only by a value the switch does not name, which then counts as no archive.
    return archive::ArchiveKind::None;
}

std::optional<ForeignKind> foreignKindOf(archive::ArchiveKind kind) {
    switch (kind) {
        case archive::ArchiveKind::Zip: return ForeignKind::Zip;
        case archive::ArchiveKind::Tar: return ForeignKind::Tar;
        case archive::ArchiveKind::Gzip: return ForeignKind::Gzip;
        case archive::ArchiveKind::Bzip2: return ForeignKind::Bzip2;
        case archive::ArchiveKind::Iso: return ForeignKind::Iso;
        case archive::ArchiveKind::None:
        case archive::ArchiveKind::Own: break;
    }
    return std::nullopt;
}

bool isForeignKind(archive::ArchiveKind kind) { return foreignKindOf(kind).has_value(); }

bool isListed(EntryKind kind) {
    return kind == EntryKind::File || kind == EntryKind::HardLink || kind == EntryKind::Continued;
}

std::optional<common::MessageId> nothingListedMessage(ForeignKind kind, std::uint64_t walked, bool damaged) {
    if (kind != ForeignKind::Zip) return damaged ? common::msg::ZIP_TEXTO9 : common::msg::ZIP_TEXTO4;
    if (walked == 0) return damaged ? common::msg::ZIP_TEXTO3 : common::msg::ZIP_TEXTO4;
    return std::nullopt;
}

bool nextEntry(formats::ForeignReader& reader, formats::ForeignEntry& e) {
    if (!reader.next(e)) return false;
    // A name without a dot cannot hold a "." component, so the search spares it the call. Both
    // names must be cleaned alike, because hard links are matched to files by comparing them.
    if (e.name.find('.') != std::string::npos) e.name = withoutDotComponents(e.name);
    if (e.linkName.find('.') != std::string::npos) e.linkName = withoutDotComponents(e.linkName);
    return true;
}

bool FUN_DESCOMPRIMIR_ZIP_RAR(ArchiveSession& s, const std::string& fileName, const ForeignListingUi& ui) {
    s.NUM_OCULTOS = 0;
    s.NUM_FICHEROS = 0;
    s.NUM_ENTRADAS = 0;
    s.FICHEROS.clear();
    s.TAM_DESCOMPRIMIDO = 0;
    s.TAM_COMPRIMIDO = 0;
    s.NOMBRE_ARCHIVO = fileName;

    // The qualifier matters: this one takes a file name, while foreignKindOf in this namespace
    // takes an ArchiveKind.
    const auto kind = formats::foreignKindOf(fileName);
    if (!kind) return false;

    std::shared_ptr<common::ByteSource> source = common::FileSource::open(fileName);
    if (!source) {
        platform::BoxKind k;
        const common::MessageId m = openErrorMessage(*kind, OpenError::Unreadable, k);
        box(ui, k, m);
        return false;
    }
    const std::uint64_t fileSize = source->size();
    if (ui.progress) ui.progress(0);
    formats::OpenedReader opened = formats::openForeignReader(*kind, source);
    if (!opened.reader) {
        platform::BoxKind k;
        const common::MessageId m = openErrorMessage(*kind, opened.error, k);
        box(ui, k, m);
        return false;
    }
    formats::ForeignReader& reader = *opened.reader;

    const bool zip = *kind == ForeignKind::Zip;
    std::uint64_t walked = 0;
    std::unordered_map<std::string, std::size_t> lastFileByName;  // for hard links
    formats::ForeignEntry e;
    while (nextEntry(reader, e)) {
        ++walked;
        // True at every 64th entry. Unlisted entries count too, so a long run of folders still
        // moves the bar and can be stopped; a walk of fewer than 64 entries never asks keepGoing.
        if ((walked & 63) == 0) {
            if (ui.progress && fileSize > 0)
                ui.progress(static_cast<int>(std::min<std::uint64_t>(100, reader.consumed() * 100 / fileSize)));
            if (ui.keepGoing && !ui.keepGoing()) return false;
        }
        if (!isListed(e.kind)) continue;
        Tfichero f;
        f.NOMBRE = e.name;
        // TAM is signed, so a recorded size above INT64_MAX is capped instead of turning negative.
        f.TAM = static_cast<std::int64_t>(std::min<std::uint64_t>(e.size, INT64_MAX));
        f.ORDEN_EXTERNO = e.ordinal;
        f.VOLUMEN = 1;
        if (zip) f.NOMBRE_ZIP = e.name;
        if (*kind == ForeignKind::Tar || *kind == ForeignKind::Gzip || *kind == ForeignKind::Bzip2)
            f.POS_TAR = static_cast<std::int64_t>(e.position);
        // The link takes the size of the latest earlier entry with the name it points to. If a.txt
        // has 500 bytes, b linked to a.txt gets 500, and c linked to b gets 500 as well, since b's
        // TAM is already resolved. With no such earlier entry the link keeps its own recorded
        // size.
        if (e.kind == EntryKind::HardLink) {
            f.ENLACE_DURO = e.linkName;
            const auto it = lastFileByName.find(e.linkName);
            if (it != lastFileByName.end()) f.TAM = s.FICHEROS[it->second].TAM;
        }
        // size() is the index f gets from the push_back below. This must follow the link lookup,
        // so that a link cannot find itself, and precede the move, which empties f. A repeated
        // name overwrites the older index.
        lastFileByName[f.NOMBRE] = s.FICHEROS.size();
        s.TAM_DESCOMPRIMIDO = common::addSaturating(s.TAM_DESCOMPRIMIDO, f.TAM);
        if (zip) s.TAM_COMPRIMIDO = common::addSaturating(s.TAM_COMPRIMIDO, static_cast<std::int64_t>(e.packedSize));
        s.FICHEROS.push_back(std::move(f));
    }
    if (ui.progress) ui.progress(100);
    // next() also gives false when the archive simply ends, so only failed(), asked after the
    // walk, tells damage from a normal end.
    const bool damaged = reader.failed();
    const bool damagedInPlaces = !reader.damagedPlaces().empty();

    s.NUM_FICHEROS = static_cast<std::uint32_t>(s.FICHEROS.size());
    s.NUM_ENTRADAS = s.NUM_FICHEROS;
    // An image counts its size; a TAR (plain or compressed) the sizes of its entries, hard links included.
    if (*kind == ForeignKind::Iso) s.TAM_COMPRIMIDO = static_cast<std::int64_t>(fileSize);
    else if (!zip) s.TAM_COMPRIMIDO = s.TAM_DESCOMPRIMIDO;

    // A ZIP of three folders and no files has walked at 3, gets no message here and is opened with
    // an empty list.
    if (s.FICHEROS.empty()) {
        if (const auto why = nothingListedMessage(*kind, walked, damaged)) {
            box(ui, platform::BoxKind::Error, *why);
            return false;
        }
    }
    if (damaged && !s.FICHEROS.empty()) {
        box(ui, platform::BoxKind::Warning, damagedInPlaces ? foreign_msg::ListedPastDamage : foreign_msg::ListedUpToDamage);
        // Only ever set to true here, so the caller has to clear the flag before the listing.
        if (ui.damaged) *ui.damaged = true;
    }
    s.TIPO_ARCHIVO = archiveKindOf(*kind);
    return true;
}

}  // namespace quindrell::extract
