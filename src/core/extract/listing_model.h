#pragma once
// What the archive window shows and allows for the archive in the session: its state texts, the
// enabled actions, one row per file with the decorations of protected, invisible and split files,
// and the selection that the extraction buttons hand over to the extraction job.
//
// No window code here: the window asks for pass phrase 1 through a hook, shows the rows and maps
// the enabled flags onto its buttons.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/archive/records.h"
#include "core/extract/open_route.h"

namespace quindrell::extract {

// The window's actions.
struct ListingActions {
    bool repair = false;      // Button1: start the sibling program (repair)
    bool extractAll = false;  // Button2
    bool back = false;        // Button3
    bool invisible = false;   // Button4: reveal invisible files
    bool check = false;       // Button5: integrity check
    bool recovery = false;    // Button6: recovery-data window
    bool share = false;       // Button7: start the sibling program (share)
    bool extractSelected = false;  // the popup item
};

// One list row; the columns are "Nº", "PATH", "NOMBRE", "TAMAÑO", "PARTE", "ESTADO".
struct ListingRow {
    std::uint32_t index = 0;  // the selection value: FICHEROS index, or set file list index
    std::string number;       // the index in decimal
    std::string path;         // "/" + the folder part of the name
    std::string name;         // the decorated last path component
    std::string size;         // INTTOSTRC of the size
    std::string part;         // empty for foreign archives
    std::string state;        // empty for foreign archives
};

struct Listing {
    std::string caption;       // COMP_CAPTION + the archive's name between double quotes
    std::string state;         // Label3
    std::string uncompressed;  // Label4
    std::string compressed;    // Label6
    std::string files;         // Label8
    std::string volumes;       // Label10
    std::optional<std::string> notes;  // Memo1's new text; nothing: Memo1 keeps its text
    ListingActions actions;
    std::vector<ListingRow> rows;
    // The refresh ran to its end (rows listed, or left out for "-X"); false when a damaged archive
    // stopped it early.
    bool complete = false;
    // The refresh ends with a click on "extract all" (a command-line extraction switch).
    bool autoExtract = false;
};

struct ListingHooks {
    // Asks for pass phrase 1; the answer as typed (empty after Cancel). Without the hook no phrase
    // is asked and the empty phrase is used.
    std::function<std::string()> askPass1;
};

// The refresh of the archive window (ACTUALIZA) over the session: proves pass phrase 1 and
// deciphers the protected names when a phrase is asked and proven, builds the set file list of a
// split archive, and says what to show. `commandSwitch` is the extraction switch that applies to
// this archive (None for an archive that was not named with a switch on the command line).
Listing ACTUALIZA(archive::ArchiveSession& session, CommandSwitch commandSwitch, const ListingHooks& hooks);

// The row of one FICHEROS entry (kind 1, QKD2) or one set file list element (kind 2).
ListingRow rowOf(const archive::ArchiveSession& session, const archive::Tfichero& entry, std::uint32_t index);
// The row of a foreign archive's entry: no PARTE and ESTADO.
ListingRow foreignRowOf(const archive::Tfichero& entry, std::uint32_t index);

// --- selection and hand-over ---

// What extract-all or extract-selected picks.
struct Selection {
    archive::tfich values;      // FICHEROS indexes, or set file list indexes for a split archive
    std::int64_t total = 0;     // sum of the sizes of the entries or elements they refer to
    std::uint32_t incomplete = 0;  // split archive: elements whose chain of pieces is broken
    std::uint32_t skippedProtected = 0;  // protected entries left out (pass phrase not proven)
};

// The archive is a set of volumes (selection values index the set file list).
bool isSplitArchive(const archive::ArchiveSession& session);
// True when protected names stay enciphered (the phrase was not proven) and there are some.
bool protectedNamesLocked(const archive::ArchiveSession& session);

// Every entry (kind 2: every element); with `onlyClearNames` only those whose names are in the
// clear (OCULTO not set). Own formats only.
Selection selectAll(const archive::ArchiveSession& session, bool onlyClearNames);
// Every entry of a foreign archive, in order.
Selection selectAllForeign(const archive::ArchiveSession& session);
// The given row values in the given order; values that name no entry are left out.
Selection selectRows(const archive::ArchiveSession& session, const std::vector<std::uint32_t>& rows);

// Ascending sort of a selection (QUICKSORT over the whole list); nothing for an empty list.
void ordenar_lista_seleccionados(archive::tfich& list);
void QUICKSORT(archive::tfich& list, std::int32_t left, std::int32_t right);

// Fills FICHEROS_SELECCIONADOS (sorted), FICHEROS_SELECCIONADOS_NUM and _TAM from a selection.
void handOver(archive::ArchiveSession& session, Selection selection);

// The destination folder of a command-line extraction: the folder of `archivePath` + its file
// name without the extension, ending with "/". Nothing when the name has no extension (the folder
// would be the archive itself) or no file name.
std::optional<std::string> commandLineFolder(const std::string& archivePath);
// The file name the save dialog is given for a switch: the folder + "asdf.asdf" ("-X") or
// "asdf.asd" ("-Z").
std::string commandLineDialogName(const std::string& folder, CommandSwitch commandSwitch);

// The folder part of a path with its final "/" ("" when there is none).
std::string folderOf(const std::string& path);

}  // namespace quindrell::extract
