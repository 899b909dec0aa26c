/*
 * Turns an opened archive session into what the archive window shows (caption, totals, state,
 * permitted actions, one row per entry) and turns the user's choice into the list that an
 * extraction works from. ACTUALIZA comes first: besides filling the Listing it writes counts, the
 * pass phrase and the file list of a set back into the session, and the selection functions rely
 * on those values. A selection holds zero-based indexes, into the list of the set for a split
 * archive and into FICHEROS otherwise. handOver then stores it, sorted, in the session. The last
 * two functions work out a destination for runs started with a command-line switch.
 */
#include "core/extract/listing_model.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "core/common/catalogue.h"
#include "core/common/general.h"
#include "core/common/language_tables.h"
#include "core/extract/foreign_listing.h"
#include "core/extract/qvr_names.h"
#include "core/extract/qvr_reader.h"

namespace quindrell::extract {
namespace {

using archive::ArchiveSession;
using archive::Tfichero;

// Values of TIPO_PARTIDO that rowOf tells apart; another value on an entry marked PARTIDO gets an
// ordinary row.
constexpr std::uint8_t kSplitContinues = 250;
constexpr std::uint8_t kSplitBegan = 200;
constexpr std::uint8_t kSplitBoth = 220;

std::string text(common::MessageId id) { return std::string(common::DT(id)); }

std::string oneOfOne() { return "1 " + text(common::msg::DESC_TEXTO17) + " 1"; }

// The last path component of a name with "/" separators.
std::string lastComponent(const std::string& name) {
    // A name ending in "/" gives an empty component: "docs/" shows as path "/docs/" with no name.
    const auto slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// "/" + the folder part of a name ("/" alone when it has none).
std::string pathColumn(const std::string& name) {
    std::string out("/");
    out += folderOf(name);
    return out;
}

// Concatenation by appending (the operator+ chains trip a false -Wrestrict of GCC 12).
template <typename... Parts>
std::string join(const Parts&... parts) {
    std::string out;
    (out.append(parts), ...);
    return out;
}

std::string foreignState(archive::ArchiveKind kind) {
    switch (kind) {
        case archive::ArchiveKind::Zip: return text(common::msg::ZIP_TEXTO1);
        case archive::ArchiveKind::Tar: return text(common::msg::ZIP_TEXTO8);
        case archive::ArchiveKind::Gzip: return text(common::msg::ZIP_TEXT10);
        case archive::ArchiveKind::Bzip2: return text(common::msg::ZIP_TEXT11);
        default: return text(common::msg::ZIP_TEXT13);
    }
}

// Damage is tested first, so an entry the reader marked DANADO shows as damaged even before a
// check has set COMPROBADO.
std::string entryState(const Tfichero& e) {
    if (e.DANADO) return text(common::msg::DESC_TEXTO9);
    if (!e.COMPROBADO) return text(common::msg::DESC_TEXTO2);
    return text(common::msg::DESC_TEXTO4);
}

// Starts from a fresh ListingActions, so whatever an earlier step switched on or off is lost.
// Restrictions must therefore be applied after this call.
void enableOwnActions(ListingActions& a) {
    a = ListingActions{};
    a.invisible = a.check = a.recovery = a.share = a.extractAll = a.back = a.extractSelected = true;
    a.repair = false;
}

}  // namespace

// Keeps the trailing slash, so this result followed by lastComponent gives the whole name again:
// "a/b/c.txt" splits into "a/b/" and "c.txt". Without a slash the result is empty.
std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool isSplitArchive(const ArchiveSession& s) { return !s.FORMATO_ANTIGUO && s.QVR.TIPO == 2; }

// An archive without protected names is not locked, even if no pass phrase has been proven.
bool protectedNamesLocked(const ArchiveSession& s) { return !s.QVR.CONTRASENA_OK && s.NUM_OCULTOS > 0; }

ListingRow foreignRowOf(const Tfichero& e, std::uint32_t index) {
    ListingRow r;
    r.index = index;
    r.number = std::to_string(index);
    r.path = pathColumn(e.NOMBRE);
    r.name = lastComponent(e.NOMBRE);
    r.size = common::INTTOSTRC(e.TAM);
    return r;
}

// Builds on foreignRowOf for index, path, name and size, then adds part and state in one of three
// ways: QKD2, a file cut at a volume border, or an ordinary QVR entry.
ListingRow rowOf(const ArchiveSession& s, const Tfichero& e, std::uint32_t index) {
    ListingRow r = foreignRowOf(e, index);
    if (s.FORMATO_ANTIGUO) {
        r.part = std::to_string(e.N_BLOQUES);
        // The order differs from entryState: here an entry that has not been checked shows as such
        // even when DANADO is set.
        r.state = !e.COMPROBADO ? text(common::msg::DESC_TEXTO2)
                  : e.DANADO    ? text(common::msg::DESC_TEXTO3)
                                : text(common::msg::DESC_TEXTO4);
        return r;
    }
    const std::int64_t v = e.VOLUMEN;
    const std::string name = r.name;
    // All three conditions must hold. This branch returns early, so such a row carries neither the
    // "(*) " mark nor the state from entryState.
    if (isSplitArchive(s) && e.PARTIDO &&
        (e.TIPO_PARTIDO == kSplitBegan || e.TIPO_PARTIDO == kSplitContinues || e.TIPO_PARTIDO == kSplitBoth)) {
        r.state = text(common::msg::DESC_TEXTO8);
        switch (e.TIPO_PARTIDO) {
            case kSplitBegan:
                r.name = join("<-- ", name);
                // Volume 2 can only be preceded by volume 1, giving "1-2". For volume 3 the start
                // is uncertain, so the column reads "¿2?-3".
                r.part = v - 1 == 1 ? join("1-", std::to_string(v))
                                    : join("¿", std::to_string(v - 1), "?-", std::to_string(v));
                break;
            case kSplitContinues:
                r.name = join(name, "-->");
                r.part = join(std::to_string(v), "-?");
                break;
            default:
                r.name = join("--> ", name, "-->");
                r.part = join("¿", std::to_string(v - 1), "?-¿?");
                break;
        }
        return r;
    }
    if (e.INVISIBLE) r.name = join("(*) ", name);
    r.part = std::to_string(v);
    // Reached by an entry of a set that is not marked PARTIDO but still runs over several volumes:
    // VOLUMEN 2 with ULTIMO_VOLUMEN 4 gives "2-4".
    if (isSplitArchive(s) && e.TIPO_PARTIDO == kSplitContinues) r.part = join(r.part, "-", std::to_string(e.ULTIMO_VOLUMEN));
    r.state = entryState(e);
    return r;
}

// The steps run from the outside in, and each early return for damage leaves complete and
// autoExtract unset and the rows empty. The session is changed on the way, so a caller should read
// its counts after this call, not before.
Listing ACTUALIZA(ArchiveSession& s, CommandSwitch sw, const ListingHooks& hooks) {
    Listing out;
    const bool extractSwitch = sw == CommandSwitch::X || sw == CommandSwitch::Z;
    // Reads extractAll at the moment it is called, so it has to run after the last change to the
    // actions.
    auto finish = [&] {
        out.complete = true;
        out.autoExtract = extractSwitch && out.actions.extractAll;
    };

    // 1. Caption, sizes, every action but "back" disabled.
    out.caption = common::COMP_CAPTION() + "\"" + s.NOMBRE_ARCHIVO + "\"";
    out.uncompressed = common::INTTOSTRC(s.TAM_DESCOMPRIMIDO) + " Bytes";
    out.compressed = common::INTTOSTRC(s.TAM_COMPRIMIDO) + " Bytes";
    out.actions.back = true;

    // 2. Foreign archive.
    if (isForeignKind(s.TIPO_ARCHIVO)) {
        out.state = foreignState(s.TIPO_ARCHIVO);
        if (s.TIPO_ARCHIVO == archive::ArchiveKind::Zip || s.TIPO_ARCHIVO == archive::ArchiveKind::Iso)
            out.notes = std::string();
        out.files = common::INTTOSTRC(s.NUM_FICHEROS) + " N + 000 O";
        out.volumes = oneOfOne();
        // Makes isSplitArchive answer false from here on, which keeps later calls on FICHEROS
        // instead of the list of a set.
        s.QVR.TIPO = 0;
        out.actions.extractAll = out.actions.extractSelected = true;
        if (sw != CommandSwitch::Z) {
            // The smaller of the recorded count and the entries really held, so a count that is
            // too large cannot index past the vector.
            const std::size_t n = std::min<std::size_t>(s.NUM_FICHEROS, s.FICHEROS.size());
            out.rows.reserve(n);
            for (std::size_t i = 0; i < n; ++i)
                out.rows.push_back(foreignRowOf(s.FICHEROS[i], static_cast<std::uint32_t>(i)));
        }
        finish();
        return out;
    }

    // 3. QKD2 archive.
    if (s.FORMATO_ANTIGUO) {
        out.state = text(common::msg::DESC_TEXTO1);
        out.files = common::INTTOSTRC(s.NUM_FICHEROS) + " N + 000 O";
        out.volumes = oneOfOne();
        out.actions.check = out.actions.extractAll = out.actions.back = out.actions.extractSelected = true;
        // selectAll takes its count from FICHEROS_AQUI, so without this line it would not cover
        // the QKD2 entries just listed.
        s.QVR.FICHEROS_AQUI = s.NUM_FICHEROS;
        const std::size_t n = std::min<std::size_t>(s.NUM_FICHEROS, s.FICHEROS.size());
        out.rows.reserve(n);
        for (std::size_t i = 0; i < n; ++i) out.rows.push_back(rowOf(s, s.FICHEROS[i], static_cast<std::uint32_t>(i)));
        finish();
        return out;
    }

    // 4. QVR archive.
    archive::TQVR& q = s.QVR;
    s.NUM_BLOQUES = q.N_BLOQUES;
    s.NUM_FICHEROS = q.FICHEROS_AQUI;
    // A lambda because the label is needed twice: NUM_ENTRADAS is replaced further down for a
    // split set, and the text must then be built again.
    auto filesLabel = [&] {
        return common::INTTOSTRC(s.NUM_ENTRADAS) + " N + " + common::INTTOSTRC(s.NUM_OCULTOS) + " O";
    };
    out.files = filesLabel();
    // The high part of VERSION is the major number and the low byte the minor one: 0x0102 shows as
    // "v1.2".
    out.state =
        text(common::msg::DESC_TEXTO5) + " v" + std::to_string(q.VERSION >> 8) + "." + std::to_string(q.VERSION & 0xFF);
    out.volumes = q.TIPO == 1 ? oneOfOne() : common::INTTOSTRC(s.NUM_PARTES);
    enableOwnActions(out.actions);

    // 5. Damaged head: only repair and back.
    if (q.MAL_SECCION1 || q.MAL_SECCION2 || q.MAL_SECCION3 || q.MAL_TABLA_FICHEROS) {
        out.notes = text(common::msg::DESC_TEXTO6);
        out.actions = ListingActions{};
        out.actions.repair = out.actions.back = true;
        return out;
    }

    // 6. Pass phrase 1, asked while it is not proven.
    if (s.NUM_OCULTOS > 0 && !q.CONTRASENA_OK) {
        // Without a hook the phrase stays empty, step 7 is skipped and the listing goes on with
        // the names still locked.
        q.CONTRASENA = hooks.askPass1 ? hooks.askPass1() : std::string();
        q.CONTRASENA_OK = false;
    }
    // 7, 8. Proof on the first protected name, then every protected name deciphered.
    if (s.NUM_OCULTOS > 0 && !q.CONTRASENA.empty()) {
        // A copy, because q.CONTRASENA lives inside the session that is passed along for
        // modification.
        const std::string phrase = q.CONTRASENA;
        decipherProtectedNames(s, phrase);
    }

    // 9. Actions again; nothing to extract while every entry is locked.
    enableOwnActions(out.actions);
    // CONTRASENA_OK is read after the deciphering, so a phrase proven just now counts. With 5
    // entries of which 2 are protected, extraction stays on; with 5 of 5 it goes off. An archive
    // with no entries also meets the test (0 == 0) while CONTRASENA_OK is false.
    if (!q.CONTRASENA_OK && s.NUM_OCULTOS == s.NUM_ENTRADAS) out.actions.extractAll = out.actions.extractSelected = false;

    // 10. Block table.
    if (q.MAL_TABLA_BLOQUES) {
        out.notes = text(common::msg::DESC_TEXTO6);
        out.actions.extractAll = out.actions.invisible = out.actions.check = out.actions.recovery =
            out.actions.share = out.actions.extractSelected = false;
        out.actions.repair = true;
        return out;
    }
    // Unlike a bad block table, damaged blocks leave extraction and checking available next to
    // repair.
    if (q.BLOQUES_DANADOS) {
        out.notes = text(common::msg::DESC_TEXTO7);
        out.actions.extractAll = out.actions.extractSelected = out.actions.check = out.actions.repair = true;
        out.actions.invisible = out.actions.recovery = out.actions.share = false;
        return out;
    }

    // 11. Rows.
    const bool split = q.TIPO == 2;
    if (split) {
        out.actions.check = false;
        // Has to come before the size is taken and the rows are built, since both read the list it
        // prepares.
        buildSetFileList(s);
        s.NUM_ENTRADAS = static_cast<std::uint32_t>(s.FICHEROS_SELECCIONADOS_MULTIPARTES.size());
    }
    // With switch X the rows are left out when extraction can start by itself; if step 9 withdrew
    // extractAll, they are built so that the window has something to show. Switch Z does not skip
    // them here, unlike in the foreign branch.
    if (!(sw == CommandSwitch::X && out.actions.extractAll)) {
        if (split) {
            out.rows.reserve(s.FICHEROS_SELECCIONADOS_MULTIPARTES.size());
            for (std::size_t i = 0; i < s.FICHEROS_SELECCIONADOS_MULTIPARTES.size(); ++i)
                out.rows.push_back(rowOf(s, s.FICHEROS_SELECCIONADOS_MULTIPARTES[i], static_cast<std::uint32_t>(i)));
        } else {
            const std::size_t n = std::min<std::size_t>(s.NUM_ENTRADAS, s.FICHEROS.size());
            out.rows.reserve(n);
            for (std::size_t i = 0; i < n; ++i) out.rows.push_back(rowOf(s, s.FICHEROS[i], static_cast<std::uint32_t>(i)));
        }
    }
    out.files = filesLabel();

    // 12.
    finish();
    return out;
}

// --- selection and hand-over ---

Selection selectAll(const ArchiveSession& s, bool onlyClearNames) {
    // With onlyClearNames, protected entries are counted but not selected: sizes 10, 20
    // (protected) and 30 give values 0 and 2, total 40 and skippedProtected 1. Incomplete files
    // are counted for split sets alone.
    Selection sel;
    if (isSplitArchive(s)) {
        const auto& list = s.FICHEROS_SELECCIONADOS_MULTIPARTES;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const Tfichero& e = list[i];
            if (onlyClearNames && e.OCULTO) {
                ++sel.skippedProtected;
                continue;
            }
            sel.values.push_back(static_cast<std::uint32_t>(i));
            sel.total = common::addSaturating(sel.total, e.TAM);
            if (e.INCOMPLETO) ++sel.incomplete;
        }
        return sel;
    }
    const std::size_t n = std::min<std::size_t>(s.QVR.FICHEROS_AQUI, s.FICHEROS.size());
    sel.values.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Tfichero& e = s.FICHEROS[i];
        if (onlyClearNames && e.OCULTO) {
            ++sel.skippedProtected;
            continue;
        }
        sel.values.push_back(static_cast<std::uint32_t>(i));
        sel.total = common::addSaturating(sel.total, e.TAM);
    }
    return sel;
}

// Counts by NUM_FICHEROS because ACTUALIZA does not set FICHEROS_AQUI for foreign archives.
Selection selectAllForeign(const ArchiveSession& s) {
    Selection sel;
    const std::size_t n = std::min<std::size_t>(s.NUM_FICHEROS, s.FICHEROS.size());
    sel.values.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        sel.values.push_back(static_cast<std::uint32_t>(i));
        sel.total = common::addSaturating(sel.total, s.FICHEROS[i].TAM);
    }
    return sel;
}

Selection selectRows(const ArchiveSession& s, const std::vector<std::uint32_t>& rows) {
    Selection sel;
    const bool split = isSplitArchive(s) && !isForeignKind(s.TIPO_ARCHIVO);
    const auto& list = split ? s.FICHEROS_SELECCIONADOS_MULTIPARTES : s.FICHEROS;
    for (std::uint32_t v : rows) {
        // Row numbers past the end are dropped silently. Repeated ones are kept, and their size is
        // added again each time.
        if (v >= list.size()) continue;
        sel.values.push_back(v);
        sel.total = common::addSaturating(sel.total, list[v].TAM);
        if (split && list[v].INCOMPLETO) ++sel.incomplete;
    }
    return sel;
}

// Both bounds are inclusive. For 3, 1, 2 the pivot is 1: the first pass swaps to 1, 3, 2 and
// leaves i = 1, j = 0; the next works on positions 1 to 2 and gives 1, 2, 3.
void QUICKSORT(archive::tfich& list, std::int32_t left, std::int32_t right) {
    // Hoare partition around the middle element; the smaller side recursed, the larger looped, so
    // the depth stays logarithmic.
    while (left < right) {
        // Held by value, since the swaps below may move the element it came from. The midpoint is
        // formed from the difference so that left + right cannot overflow.
        const std::uint32_t pivot = list[static_cast<std::size_t>(left + (right - left) / 2)];
        std::int32_t i = left;
        std::int32_t j = right;
        do {
            while (list[static_cast<std::size_t>(i)] < pivot) ++i;
            while (list[static_cast<std::size_t>(j)] > pivot) --j;
            // Equality must be let in: when both indexes meet on one element, this step moves them
            // past each other and ends the loop.
            if (i <= j) {
                std::swap(list[static_cast<std::size_t>(i)], list[static_cast<std::size_t>(j)]);
                ++i;
                --j;
            }
        } while (i <= j);
        if (j - left < right - i) {
            if (left < j) QUICKSORT(list, left, j);
            left = i;
        } else {
            if (i < right) QUICKSORT(list, i, right);
            right = j;
        }
    }
}

void ordenar_lista_seleccionados(archive::tfich& list) {
    // A selection made in row order (select all, most selections) is sorted already.
    if (std::is_sorted(list.begin(), list.end())) return;
    // An empty list counts as sorted and has returned above, so the right bound is at least 1
    // here.
    QUICKSORT(list, 0, static_cast<std::int32_t>(list.size()) - 1);
}

// Replaces the previous selection in the session. Only the values, their count and the total are
// kept; a caller that wants to report incomplete or skippedProtected must read them before giving
// the selection away.
void handOver(ArchiveSession& s, Selection selection) {
    s.FICHEROS_SELECCIONADOS = std::move(selection.values);
    ordenar_lista_seleccionados(s.FICHEROS_SELECCIONADOS);
    s.FICHEROS_SELECCIONADOS_NUM = static_cast<std::int32_t>(s.FICHEROS_SELECCIONADOS.size());
    s.FICHEROS_SELECCIONADOS_TAM = selection.total;
}

std::optional<std::string> commandLineFolder(const std::string& archivePath) {
    namespace fs = std::filesystem;
    if (archivePath.empty()) return std::nullopt;
    std::error_code ec;
    // Anchors a relative path to the current directory; if that fails, the path is used as it was
    // given.
    fs::path p = fs::absolute(fs::path(archivePath), ec);
    if (ec) p = fs::path(archivePath);
    // The folder is the archive path without its last extension, so "/tmp/a.qvr" gives "/tmp/a/"
    // and "/tmp/x.tar.gz" gives "/tmp/x.tar/". A name without an extension would give a folder
    // with the path of the archive itself, hence no result.
    if (!p.has_filename() || p.extension().empty() || p.stem().empty()) return std::nullopt;
    std::string folder = (p.parent_path() / p.stem()).string();
    if (folder.empty()) return std::nullopt;
    return folder + "/";
}

// The folder must already end in "/", as commandLineFolder returns it: "/tmp/a/" with X becomes
// "/tmp/a/asdf.asdf".
std::string commandLineDialogName(const std::string& folder, CommandSwitch sw) {
    return folder + (sw == CommandSwitch::X ? "asdf.asdf" : "asdf.asd");
}

}  // namespace quindrell::extract
