#pragma once
// How a file handed to the program finds its way in: the route table by extension for the command
// line, the Extract button and drops, the command-line switches, and the walk from one volume of a
// split archive to the next by their numbered names. No window code here: the archive session and
// the questions to the user are reached through the interfaces below.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive/records.h"
#include "core/platform/dialogs.h"

namespace quindrell::extract {

// Where a file came from.
enum class OpenSource { CommandLine, ExtractButton, Drop };

enum class OpenRoute {
    Ignore,         // nothing happens
    OwnFormat,      // the QVR / QKD2 reader and the archive window
    Foreign,        // the reader of ZIP, TAR, gzip, bzip2 and ISO 9660 files
    Request,        // the repair tool's answer window, for a TVZ request file
    ExtractButton,  // a drop that runs the Extract button with the dropped name
    NewArchive,     // a drop whose names are packed into a new archive
};

// Route of one file from the given source.
OpenRoute routeFor(OpenSource source, std::string_view path);
// Route of a drop: one name by its extension, several names always a new archive, none ignored.
OpenRoute routeForDrop(const std::vector<std::string>& names);

// The program's command-line switches. "-X", "-Z", "-R" and "-Y" steer the extraction of the archive
// named by the second argument; "-F" closes the secure-deletion window after its run.
enum class CommandSwitch { None, X, Z, R, Y, F };

struct CommandLine {
    CommandSwitch switchArg = CommandSwitch::None;
    // The file to open: the first argument, or the second one after an extraction switch.
    std::optional<std::string> file;
    // After "-F": the files and folders to hand to the secure-deletion window.
    std::vector<std::string> wipePaths;
};

// `args` are the arguments after the program's own name; names are used exactly as given.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// True when `path` names an existing file (not a folder).
bool fileExists(const std::string& path);

// The name expected for volume `next` after volume `current` whose file is `cur`: the folder of
// `cur` and its file name, in which the last occurrence (ASCII case ignored) of "." + current as
// four digits + "." is replaced by "." + next as four digits + ".". Unchanged when there is none.
// The last, not the first: the volume number ends a volume's name, and a chosen name may hold the
// same digits before it (photos.0001.qvr gives photos.0001.0001.qvr).
std::string expectedVolumeName(const std::string& cur, std::uint32_t current, std::uint32_t next);

// One volume of a set as the walk sees it.
struct VolumeInfo {
    std::string name;          // the file as opened
    std::uint16_t volume = 0;  // its volume number
    bool continues = false;    // another volume follows
};

// The archive session as the opening routes use it; the reader and the archive records implement it.
class ArchiveOpening {
public:
    virtual ~ArchiveOpening() = default;
    // Resets the archive record before an archive is opened from the command line.
    virtual void CARGAR_DATOS_QUINDRELL() = 0;
    // Opens an archive (errors shown): 0 accepted, 1 foreign, 2 missing, 3 version, 4 damaged table.
    virtual int FUN_DESCOMPRIMIR_COMPROBARF(const std::string& name) = 0;
    // Appends the next volume of the open set (errors shown): 0 and 4 accepted, 1, 2, 3 refused,
    // -1 a volume of another set.
    virtual int FUN_DESCOMPRIMIR_COMPROBARF_MULTI(const std::string& name) = 0;
    // The archive opened last (volume 1 of a set) and the volume appended last.
    virtual VolumeInfo firstVolume() const = 0;
    virtual VolumeInfo lastVolume() const = 0;
    // Forgets the volume appended last (a refused volume).
    virtual void lowerNumPartes() = 0;
    // The kind of archive on show.
    virtual void setTipoArchivo(archive::ArchiveKind kind) = 0;
};

// Texts and dialog settings of the walk, in the current language.
struct VolumeWalkTexts {
    std::string caption;  // caption of the message box
    std::string text1;    // title of the open dialog for the next volume
    std::string text2;    // "The file "
    std::string text3;    // " is not compatible or does not continue "
    std::string text4;    // ", choose another file, ..."
    std::string filter;   // filter of the open dialog
};

enum class WalkEnd {
    Complete,          // the last volume says no other follows
    MissingCancelled,  // the user cancelled the dialog for a missing volume
    Abandoned,         // the user chose Cancel in the refusal box
};

// Walks the volumes that follow the archive just opened. A next name that is one of the volumes
// accepted so far (a name without a volume number, a volume number that does not match the name)
// counts as missing, so the walk asks instead of reading the same volume again.
WalkEnd walkVolumes(ArchiveOpening& session, platform::Dialogs& dialogs, OpenSource source,
                    const VolumeWalkTexts& texts);

// The own-format route of the command line and of the Extract button: opens the archive, walks its
// volumes and says whether the archive window is to be shown.
bool openOwnFormat(ArchiveOpening& session, platform::Dialogs& dialogs, OpenSource source,
                   const std::string& name, const VolumeWalkTexts& texts);

}  // namespace quindrell::extract
