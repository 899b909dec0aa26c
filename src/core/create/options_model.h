#pragma once
// The archive options window without its widgets: the choices the user makes for a new archive,
// the totals and volume figures they give, the pass-phrase strength, and the Compress sequence
// (its checks in order, the output name, the job settings handed to the creation job).
//
// The three creation lists live in the archive session; this model reads them and writes the
// totals of the new archive (COMPT_LISTA_NUMERO, COMPT_TAM_TOTAL) back into it.
//
// What is packed is exactly what the totals show: the protected list only while "Protegido" is
// chosen (and with "Proteger TODOS" the normal files instead of whatever the protected list held),
// the invisible list only while invisible files are on, each list up to its count. Stored names
// are the paths relative to the folder the files were chosen in; when a list holds files that do
// not all lie below its base folder, the deepest folder that holds them all serves instead, so a
// name never begins with "/" or "..".

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive/records.h"
#include "core/create/compression_job.h"
#include "core/create/zip_job.h"
#include "core/platform/dialogs.h"

namespace quindrell::create {

// One entry of the volume-size list.
struct VolumeSize {
    std::string_view label;
    std::int64_t bytes;
};

// The volume sizes of the list in index order.
std::span<const VolumeSize> volumeSizes();
// A volume's offsets are 32-bit: the list stops at the largest entry whose volumes, with their
// tables, stay addressable (2 GiB), and splitting by count never gives volumes larger than that.
inline constexpr std::int64_t kLargestVolumeLimit = 2147483648;
inline constexpr std::int32_t kDefaultVolumeSizeIndex = 4;
inline constexpr std::int32_t kMinPartCount = 2;
inline constexpr std::int32_t kMaxPartCount = 5000;
inline constexpr int kMaxPassPhraseLength = 32;  // characters of each pass-phrase field
inline constexpr std::uint32_t kMinStrength = 10;

// Strength of a pass phrase over its UTF-8 bytes (0 for the empty text; may pass 255).
std::uint32_t CONT_FIABILIDAD(std::string_view utf8);

// The output name with ".qvr" (or ".zip") appended when its file-name part has no extension.
std::string withDefaultExtension(const std::string& name, std::string_view extension);

// Names relative to `base` (ending with "/"). When a path does not lie below `base` (or `base`
// is empty), the deepest folder holding every path serves as the base instead.
FileList relativeNames(const std::string& base, const std::vector<std::string>& paths);

// The folder part of a path: everything up to and including its last "/" (empty without one).
std::string folderPart(const std::string& path);

enum class OutputFormat : std::uint8_t { Qvr, Zip };

// The state of the window's choices.
struct OptionsChoices {
    OutputFormat format = OutputFormat::Qvr;
    bool multiVolume = false;    // "Múltiples Archivos" (else "Un solo archivo")
    bool splitByCount = true;    // "Dividir en" N equal parts (else by maximum size)
    std::int32_t partCount = kMinPartCount;
    std::int32_t sizeIndex = kDefaultVolumeSizeIndex;
    bool protect = false;        // "Protegido"
    bool protectAll = true;      // "Proteger TODOS los archivos" (else only the protected list)
    bool hideNames = true;       // "Ocultar los nombres de los archivos"
    bool invisible = false;      // "Ocultación invisible de archivos"
    std::string pass1, pass1Repeat, pass2, pass2Repeat;
    std::int32_t zipLevel = 0;
};

// Why the Compress sequence stopped.
enum class CompressStop : std::uint8_t {
    None,                 // a job is ready
    NothingToPack,        // COMPR2_TEXTO13
    InvisibleInVolumes,   // COMPR2_TEXTO7
    OnlyInvisibleDeclined,  // No to COMPR2_TEXTO8
    PassMismatch,         // COMPR2_TEXTO9
    PassWeak,             // COMPR2_TEXTO10
    Pass2Mismatch,        // COMPR2_TEXTO11
    Pass2Weak,            // COMPR2_TEXTO12
    NoOutputChosen,       // the save dialog was cancelled
};

struct CompressOutcome {
    CompressStop stop = CompressStop::None;
    bool markPass1 = false;       // Label11 bold and red
    bool markPass2 = false;       // Label17 bold and red
    bool showEncryptionPage = false;
    std::string outputName;       // with its extension
    std::optional<JobSettings> job;  // QVR: the job to start
    std::optional<create::ZipSettings> zipJob;  // ZIP: the job to start (the normal list only)
};

// The texts of the status labels and counters.
struct OptionsDisplay {
    std::string StaticText1, StaticText2, StaticText3, StaticText4;
    std::string Label4, Label5, Label6, Label9, Label13, Label15;
};

class OptionsModel {
public:
    explicit OptionsModel(archive::ArchiveSession& session) : session_(session) {}

    OptionsChoices choices;

    // Figures of the current choice (kept as the window keeps them).
    std::int32_t COMP_PARTES = 0;
    std::int64_t COMP_MB_PARTE = 0;
    std::int32_t COMP_NUM_OCULTAR = 0;
    // The next showing of the window starts afresh; cleared by the selection and search windows.
    bool NR = true;

    // Recomputes COMPT_TAM_TOTAL, COMPT_LISTA_NUMERO, COMP_NUM_OCULTAR, COMP_PARTES, COMP_MB_PARTE.
    void CONT_ACTUALIZAR_DATOS();
    // The Compress button is enabled exactly when the new archive has bytes.
    bool compressEnabled() const { return session_.COMPT_TAM_TOTAL > 0; }
    OptionsDisplay display() const;

    // A fresh start: default choices, empty pass phrases, the three lists emptied, figures 0,
    // totals recomputed.
    void startAfresh();
    // "Ninguno": empties the protected list.
    void emptyProtectedList();

    // The title of the save dialog that asks for the new archive's name (own message).
    static constexpr common::MessageId kSaveTitle{1010};

    // The Compress sequence. Warnings and the question go through `dialogs` with `caption`; the
    // save dialog is asked with `saveTitle`. For QVR, a job is returned when every check passed
    // and a name was chosen ("Proteger TODOS" has then moved the normal list into the protected
    // list, as the window does). For ZIP, a ZIP job of the normal list at the chosen level.
    CompressOutcome compress(platform::Dialogs& dialogs, std::string_view caption,
                             std::string_view saveTitle = {});

    archive::ArchiveSession& session() { return session_; }

private:
    archive::ArchiveSession& session_;
};

}  // namespace quindrell::create
