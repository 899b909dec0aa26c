/*
 * Turns the choices for a new archive into totals, volume figures and finally a job to start.
 * CONT_ACTUALIZAR_DATOS() derives the figures from the choices and the session's lists; display()
 * and compress() use those stored figures, so it has to run after a choice or list changes.
 * compress() checks the input, asks for an output name and only then builds the job, with
 * relativeNames() turning chosen paths into stored names. The session is held by reference, so
 * changes to its lists and totals are seen by its other users.
 */
#include "core/create/options_model.h"

#include <algorithm>
#include <cmath>

#include "core/common/catalogue.h"
#include "core/common/general.h"

namespace quindrell::create {

namespace {

// Volumes larger than 2 GiB could pass the 4 GiB that a volume's 32-bit offsets reach once its
// tables are added, so the list ends at "2 Gb".
constexpr VolumeSize kVolumeSizes[] = {
    {"500Kb (524.288 Bytes)", 524288},
    {"1Mb (1.024.000 Bytes)", 1048576},
    {"1 FD (1.457.664 Bytes)", 1457664},
    {"2Mb", 2097152},
    {"5Mb", 5242880},
    {"10Mb", 10485760},
    {"25Mb", 26214400},
    {"50Mb", 52428800},
    {"100Mb", 104857600},
    {"250Mb", 262144000},
    {"1 CD (700Mb)", 734003200},
    {"2 CD (1400Mb)", 1468006400},
    {"1 Gb", 1073741824},
    {"2 Gb", 2147483648},
};
// Ties the end of the table to the limit used when splitting by count; changing one without the
// other stops the build.
static_assert(kVolumeSizes[std::size(kVolumeSizes) - 1].bytes == kLargestVolumeLimit);

// The first `count` entries of a list (the count is what the list's users take).
std::vector<std::string> firstEntries(const std::vector<std::string>& list, std::int32_t count) {
    // A negative count gives an empty list and one beyond the end gives the whole list, so the
    // iterators below stay in range.
    const auto n = static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, static_cast<std::int64_t>(list.size())));
    return {list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n)};
}

bool hasExtension(const std::string& name) {
    const std::size_t slash = name.find_last_of('/');
    // The search for a dot starts after the last slash, so "dir.d/out" has no extension. A leading
    // dot counts: ".out" has one.
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    return name.find('.', start) != std::string::npos;
}

}  // namespace

std::span<const VolumeSize> volumeSizes() { return kVolumeSizes; }

// Doubles the byte count, capped at 50 (reached at 25 bytes), and multiplies it by 1 plus a weight
// for each byte. "abc1" gives 8 * (1 + 0.15 + 0.15) = 10.4, rounded to 10, which just meets
// kMinStrength; "abc" gives 6 * 1.15 = 6.9, rounded to 7. Bytes outside the ASCII letters and
// digits count as `other`, so a two-byte UTF-8 character adds two of them.
std::uint32_t CONT_FIABILIDAD(std::string_view utf8) {
    std::uint64_t lower = 0, upper = 0, digits = 0, other = 0;
    for (const char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 'a' && b <= 'z') ++lower;
        else if (b >= 'A' && b <= 'Z') ++upper;
        else if (b >= '0' && b <= '9') ++digits;
        else ++other;
    }
    const double length = static_cast<double>(std::min<std::uint64_t>(2 * utf8.size(), 50));
    double x = 1.0;
    x += static_cast<double>(lower) * 0.05;
    x += static_cast<double>(upper) * 0.15;
    x += static_cast<double>(digits) * 0.15;
    x += static_cast<double>(other) * 0.2;
    // nearbyint rounds halves to the even neighbour in the default rounding mode.
    return static_cast<std::uint32_t>(std::nearbyint(length * x));
}

std::string withDefaultExtension(const std::string& name, std::string_view extension) {
    if (hasExtension(name)) return name;
    return name + std::string(extension);
}

std::string folderPart(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

FileList relativeNames(const std::string& base, const std::vector<std::string>& paths) {
    // A path equal to the folder is refused because its name would be empty, and a second slash
    // after the folder because the name would begin with "/".
    auto below = [](const std::string& folder, const std::string& path) {
        return !folder.empty() && path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
               path[folder.size()] != '/';
    };
    std::string effective = base;
    // The given base is kept only if it ends with "/" and every path passes; an empty list of
    // paths passes too.
    if (effective.empty() || effective.back() != '/' ||
        !std::all_of(paths.begin(), paths.end(), [&](const std::string& p) { return below(effective, p); })) {
        // The deepest folder that holds every path.
        effective = paths.empty() ? std::string() : folderPart(paths.front());
        for (const std::string& p : paths) {
            // Climbs one folder at a time until the path fits. With "/a/b/x" and "/a/c/y" it
            // starts at "/a/b/", and the second path shortens that to "/a/". Each turn removes at
            // least the slash, so the loop ends, at the latest with an empty base.
            while (!effective.empty() && !below(effective, p)) {
                effective.pop_back();  // the trailing "/"
                effective = folderPart(effective);
            }
        }
    }
    return FileList::fromBase(effective, paths);
}

void OptionsModel::CONT_ACTUALIZAR_DATOS() {
    archive::ArchiveSession& s = session_;
    // The total starts from the normal list, and the branches below add the other lists. The
    // volume figures further down depend on the finished sum, so they must come last.
    s.COMPT_TAM_TOTAL = s.COMP_TAM_TOTAL;
    COMP_NUM_OCULTAR = 0;
    if (choices.protect) {
        if (choices.protectAll) {
            // The normal files themselves become the hidden ones here, so neither the byte total
            // nor the file count grows.
            COMP_NUM_OCULTAR = s.COMP_LISTA_NUMERO;
            s.COMPT_LISTA_NUMERO = s.COMP_LISTA_NUMERO;
        } else {
            s.COMPT_TAM_TOTAL += s.COMPO_TAM_TOTAL;
            COMP_NUM_OCULTAR += s.COMPO_LISTA_NUMERO;
            s.COMPT_LISTA_NUMERO = COMP_NUM_OCULTAR + s.COMP_LISTA_NUMERO;
        }
    } else {
        s.COMPT_LISTA_NUMERO = s.COMP_LISTA_NUMERO;
    }
    if (choices.invisible) {
        s.COMPT_TAM_TOTAL += s.COMPI_TAM_TOTAL;
        COMP_NUM_OCULTAR += s.COMPI_LISTA_NUMERO;
        s.COMPT_LISTA_NUMERO += s.COMPI_LISTA_NUMERO;
    }
    if (choices.splitByCount) {
        COMP_PARTES = std::clamp(choices.partCount, kMinPartCount, kMaxPartCount);
        // The division drops the remainder: 10,000,001 bytes in 3 parts give 3,333,333 each.
        COMP_MB_PARTE = s.COMPT_TAM_TOTAL / COMP_PARTES;
        // A total smaller than the number of parts divides to 0, so the size is raised to one
        // byte.
        if (s.COMPT_TAM_TOTAL > 0 && COMP_MB_PARTE < 1) COMP_MB_PARTE = 1;
        if (COMP_MB_PARTE > kLargestVolumeLimit) {
            // More parts than asked for: none may pass the largest volume.
            COMP_MB_PARTE = kLargestVolumeLimit;
            // 10,000,000,000 bytes in 2 parts would need 5,000,000,000 each; at the limit of
            // 2,147,483,648 the quotient is 4 and the count becomes 5.
            COMP_PARTES = static_cast<std::int32_t>(s.COMPT_TAM_TOTAL / COMP_MB_PARTE + 1);
        }
    } else if (s.COMPT_TAM_TOTAL > 0) {
        // An index outside the table leaves the previous part size in force.
        if (choices.sizeIndex >= 0 && choices.sizeIndex < static_cast<std::int32_t>(std::size(kVolumeSizes)))
            COMP_MB_PARTE = kVolumeSizes[choices.sizeIndex].bytes;
        // Guards the division, since the size is still 0 if no valid entry has been taken.
        // 12,000,000 bytes at 5,242,880 give 2 + 1 = 3 parts.
        if (COMP_MB_PARTE > 0)
            COMP_PARTES = static_cast<std::int32_t>(s.COMPT_TAM_TOTAL / COMP_MB_PARTE + 1);
    } else {
        COMP_PARTES = 0;
        COMP_MB_PARTE = 0;
    }
}

// Only formats stored values and recomputes nothing. Labels chosen from `choices` follow a change
// at once, while the figures wait for CONT_ACTUALIZAR_DATOS().
OptionsDisplay OptionsModel::display() const {
    const archive::ArchiveSession& s = session_;
    OptionsDisplay d;
    d.StaticText1 = common::INTTOSTRC(COMP_PARTES) + " " + std::string(common::DT(common::msg::COMPR2_TEXTO2));
    d.StaticText2 =
        common::INTTOSTRC(COMP_MB_PARTE) + " Bytes / " + std::string(common::DT(common::msg::COMPR2_TEXTO1));
    d.StaticText3 = std::string(choices.multiVolume ? common::DT(common::msg::COMPR2_TEXTO6)
                                                    : common::DT(common::msg::COMPR2_TEXTO3));
    d.StaticText4 =
        std::string(choices.protect ? common::DT(common::msg::COMPR2_TEXTO5) : common::DT(common::msg::COMPR2_TEXTO4));
    d.Label13 = common::INTTOSTRC(s.COMPO_LISTA_NUMERO);
    d.Label15 = common::INTTOSTRC(s.COMPI_LISTA_NUMERO);
    d.Label4 = common::INTTOSTRC(s.COMPT_LISTA_NUMERO);
    d.Label5 = common::INTTOSTRC(COMP_NUM_OCULTAR);
    d.Label6 = common::INTTOSTRC(s.COMPT_TAM_TOTAL);
    d.Label9 = d.Label6;
    return d;
}

void OptionsModel::startAfresh() {
    const OptionsChoices defaults;
    const OutputFormat format = choices.format;  // the checked format stays
    choices = defaults;
    choices.format = format;
    session_.resetCreation();
    // A part size left from before would survive an index outside the table, so both figures are
    // cleared before the recomputation. The default choices split by count, so COMP_PARTES then
    // becomes 2 even when there are no bytes.
    COMP_PARTES = 0;
    COMP_MB_PARTE = 0;
    CONT_ACTUALIZAR_DATOS();
}

void OptionsModel::emptyProtectedList() {
    // List, count, bytes, base folder and hidden count describe the same files and have to be
    // reset together, before the totals are taken again.
    session_.COMPO_LISTA_FICHEROS.clear();
    session_.COMPO_LISTA_NUMERO = 0;
    session_.COMPO_TAM_TOTAL = 0;
    session_.COMPO_PATH.clear();
    session_.COMPO_HIDDEN = 0;
    CONT_ACTUALIZAR_DATOS();
}

// Each failed check returns at once with its reason in `stop`, so the order of the checks decides
// which message the user sees. The session's lists stay untouched until a QVR output name has been
// chosen; a cancelled dialog therefore changes nothing there.
CompressOutcome OptionsModel::compress(platform::Dialogs& dialogs, std::string_view caption,
                                       std::string_view saveTitle) {
    using platform::Answer;
    using platform::BoxKind;
    using platform::Buttons;
    archive::ArchiveSession& s = session_;
    CompressOutcome out;
    // Returns a copy of `out`, so marks and page flags must be set before it is called.
    auto warn = [&](common::MessageId id, CompressStop stop) {
        dialogs.message(BoxKind::Warning, caption, common::DT(id), Buttons::Ok);
        out.stop = stop;
        return out;
    };
    platform::FileDialogRequest request;
    request.title = std::string(saveTitle);

    if (choices.format == OutputFormat::Zip) {
        // ZIP packs the normal list alone, so bytes in the other two lists do not count here.
        if (s.COMP_TAM_TOTAL <= 0) return warn(common::msg::COMPR2_TEXTO13, CompressStop::NothingToPack);
        request.filter = "*.zip (*.zip)";
        const auto name = dialogs.saveFile(request);
        // An empty name is treated like a cancelled dialog, with no warning.
        if (!name || name->empty()) {
            out.stop = CompressStop::NoOutputChosen;
            return out;
        }
        out.outputName = withDefaultExtension(*name, ".zip");
        create::ZipSettings zip;
        zip.outputName = out.outputName;
        zip.files = relativeNames(s.COMP_PATH, firstEntries(s.COMP_LISTA_FICHEROS, s.COMP_LISTA_NUMERO));
        zip.files.hidden = s.COMP_HIDDEN;
        // Keeps the level within 0 to kZipLevelCount - 1, whatever the choice holds.
        zip.level = std::clamp(choices.zipLevel, 0, create::kZipLevelCount - 1);
        out.zipJob = std::move(zip);
        return out;
    }

    request.filter = "*.qvr (*.qvr)";
    // With "Proteger TODOS" the protected list is not packed (the normal files are), so it does
    // not count here either.
    if (!(s.COMP_TAM_TOTAL > 0 || (s.COMPO_TAM_TOTAL > 0 && choices.protect && !choices.protectAll) ||
          (s.COMPI_TAM_TOTAL > 0 && choices.invisible)))
        return warn(common::msg::COMPR2_TEXTO13, CompressStop::NothingToPack);
    if (choices.invisible && choices.multiVolume)
        return warn(common::msg::COMPR2_TEXTO7, CompressStop::InvisibleInVolumes);
    if (choices.invisible && s.COMPI_TAM_TOTAL > 0 && s.COMPO_TAM_TOTAL == 0 && s.COMP_TAM_TOTAL == 0) {
        if (dialogs.message(BoxKind::Confirmation, caption, common::DT(common::msg::COMPR2_TEXTO8), Buttons::YesNo) !=
            Answer::Yes) {
            out.stop = CompressStop::OnlyInvisibleDeclined;
            return out;
        }
    }
    if (choices.protect) {
        const bool mismatch = choices.pass1Repeat != choices.pass1;
        // A mismatch is reported ahead of weakness when both apply. A strength of exactly
        // kMinStrength passes.
        if (mismatch || CONT_FIABILIDAD(choices.pass1) < kMinStrength) {
            out.markPass1 = true;
            out.showEncryptionPage = true;
            return mismatch ? warn(common::msg::COMPR2_TEXTO9, CompressStop::PassMismatch)
                            : warn(common::msg::COMPR2_TEXTO10, CompressStop::PassWeak);
        }
    }
    // Reached only once the first pass phrase is accepted or not needed, so at most one of the two
    // fields is marked in a run.
    if (choices.invisible) {
        const bool mismatch = choices.pass2Repeat != choices.pass2;
        if (mismatch || CONT_FIABILIDAD(choices.pass2) < kMinStrength) {
            out.markPass2 = true;
            out.showEncryptionPage = true;
            return mismatch ? warn(common::msg::COMPR2_TEXTO11, CompressStop::Pass2Mismatch)
                            : warn(common::msg::COMPR2_TEXTO12, CompressStop::Pass2Weak);
        }
    }
    const auto name = dialogs.saveFile(request);
    if (!name || name->empty()) {
        out.stop = CompressStop::NoOutputChosen;
        return out;
    }

    JobSettings job;
    // A copy, so it stays valid when the session's normal list is cleared below.
    const std::vector<std::string> normal = firstEntries(s.COMP_LISTA_FICHEROS, s.COMP_LISTA_NUMERO);
    if (choices.protect && choices.protectAll) {
        // Every normal file becomes a protected one, named relative to the folder it was chosen in.
        job.protectedFiles = relativeNames(s.COMP_PATH, normal);
        job.protectedFiles.hidden = s.COMP_HIDDEN;
        if (s.COMP_LISTA_NUMERO > 0) {
            // Must come before the insert, which would make the list non-empty. A protected list
            // that already has files keeps its own base folder.
            if (s.COMPO_LISTA_FICHEROS.empty()) s.COMPO_PATH = s.COMP_PATH;
            // The session's list keeps its earlier protected files in front, but the job above was
            // given only the normal ones.
            s.COMPO_LISTA_FICHEROS.insert(s.COMPO_LISTA_FICHEROS.end(), normal.begin(), normal.end());
            s.COMPO_LISTA_NUMERO += static_cast<std::int32_t>(normal.size());
            s.COMP_LISTA_FICHEROS.clear();
            s.COMP_LISTA_NUMERO = 0;
            s.COMPO_HIDDEN += s.COMP_HIDDEN;
            s.COMP_HIDDEN = 0;
        }
    } else {
        job.normal = relativeNames(s.COMP_PATH, normal);
        job.normal.hidden = s.COMP_HIDDEN;
        if (choices.protect) {
            job.protectedFiles = relativeNames(s.COMPO_PATH, firstEntries(s.COMPO_LISTA_FICHEROS, s.COMPO_LISTA_NUMERO));
            job.protectedFiles.hidden = s.COMPO_HIDDEN;
        }
    }
    if (choices.invisible) {
        job.invisible = relativeNames(s.COMPI_PATH, firstEntries(s.COMPI_LISTA_FICHEROS, s.COMPI_LISTA_NUMERO));
        job.invisible.hidden = s.COMPI_HIDDEN;
    }

    out.outputName = withDefaultExtension(*name, ".qvr");
    job.outputName = out.outputName;
    job.kind = choices.multiVolume ? OutputKind::Volumes : OutputKind::Single;
    // Taken as last computed, not derived again here, and filled in for a single file too; `kind`
    // tells the two apart.
    job.volumeLimit = COMP_MB_PARTE;
    // A phrase typed for a choice that has since been switched off is not passed to the job.
    if (choices.protect) job.pass1 = choices.pass1;
    if (choices.invisible) job.pass2 = choices.pass2;
    out.job = std::move(job);
    return out;
}

}  // namespace quindrell::create
