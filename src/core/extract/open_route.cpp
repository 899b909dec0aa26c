/*
 * Decides what happens to a file handed to the program, and joins the volumes of a split archive.
 * The routing functions look only at the extension and the source, and the command line is parsed
 * apart from them. Opening an own-format archive goes through the session first; if its first
 * volume says another follows, the walk derives each next name from the last accepted volume, asks
 * the user when that fails, and lets the session read the candidate. The session holds the opened
 * volumes, while the walk keeps just the current name, its number and the names accepted so far.
 */
#include "core/extract/open_route.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "core/common/general.h"
#include "core/formats/foreign_extensions.h"

namespace quindrell::extract {
namespace {

namespace fs = std::filesystem;

// The names besides the foreign archives that a drop hands to the extraction.
constexpr std::array<std::string_view, 2> kDropOwn = {".QVR", ".RAR"};

// Changes ASCII letters only, whatever the locale; other bytes, such as those of UTF-8 characters,
// pass through as they are.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The result has the same length as the input, so a position found in it is valid in the original
// text too.
std::string toUpper(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), upper);
    return out;
}

// Gives 0 for a path without a slash, and the path's length for one that ends in a slash, which
// leaves an empty file name.
std::size_t fileNameStart(std::string_view path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
}

// The dots on both sides keep the digits from matching inside a longer number: ".0001." is not
// found in ".10001.".
std::string dotted(const std::string& digits) {
    std::string out(1, '.');
    out += digits;
    out += '.';
    return out;
}

// Any other result counts as accepted, 4 (damaged table) included, so a damaged volume still joins
// the set.
bool isRefused(int result) { return result == 1 || result == 2 || result == 3 || result == -1; }

// Two names of one file: the same text, or (when both exist) the same file on disk.
bool sameFile(const std::string& a, const std::string& b) {
    // The two text comparisons also work for names that don't exist; the disk is asked last, to
    // catch links, and an error there counts as different files.
    if (a == b) return true;
    if (fs::path(a).lexically_normal() == fs::path(b).lexically_normal()) return true;
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

}  // namespace

OpenRoute routeFor(OpenSource source, std::string_view path) {
    const std::string ext = formats::upperExtension(path);
    switch (source) {
        case OpenSource::CommandLine:
            if (ext == ".QVR" || ext == ".QKD2") return OpenRoute::OwnFormat;
            // A disc image alone on the command line is not opened (with an extraction switch the
            // window extracts it).
            if (const auto kind = formats::foreignKindOfExtension(ext); kind && *kind != formats::ForeignKind::Iso)
                return OpenRoute::Foreign;
            if (ext == ".TVZ") return OpenRoute::Request;
            return OpenRoute::Ignore;
        case OpenSource::ExtractButton:
            // An unknown extension, or none, goes to the own-format reader, which judges the file
            // by opening it.
            if (formats::foreignKindOfExtension(ext)) return OpenRoute::Foreign;
            return OpenRoute::OwnFormat;
        case OpenSource::Drop:
            if (std::find(kDropOwn.begin(), kDropOwn.end(), ext) != kDropOwn.end() ||
                formats::foreignKindOfExtension(ext))
                return OpenRoute::ExtractButton;
            return OpenRoute::NewArchive;
    }
    return OpenRoute::Ignore;
}

OpenRoute routeForDrop(const std::vector<std::string>& names) {
    if (names.empty()) return OpenRoute::Ignore;
    if (names.size() > 1) return OpenRoute::NewArchive;
    return routeFor(OpenSource::Drop, names.front());
}

CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine cl;
    if (args.empty()) return cl;
    const std::string& first = args.front();
    // The match is exact and looks at the first argument alone: "-x" is taken as a file name.
    if (first == "-X" || first == "-Z" || first == "-R" || first == "-Y") {
        cl.switchArg = first == "-X"   ? CommandSwitch::X
                       : first == "-Z" ? CommandSwitch::Z
                       : first == "-R" ? CommandSwitch::R
                                       : CommandSwitch::Y;
        // A switch without a second argument leaves the file unset; arguments after the second are
        // ignored.
        if (args.size() > 1) cl.file = args[1];
        return cl;
    }
    if (first == "-F") {
        cl.switchArg = CommandSwitch::F;
        cl.wipePaths.assign(args.begin() + 1, args.end());
        return cl;
    }
    cl.file = first;
    return cl;
}

bool fileExists(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    auto st = fs::status(path, ec);
    // The status follows links, so a link to a folder or to nothing gives false.
    return !ec && fs::exists(st) && !fs::is_directory(st);
}

std::string expectedVolumeName(const std::string& cur, std::uint32_t current, std::uint32_t next) {
    const std::size_t start = fileNameStart(cur);
    const std::string folder = cur.substr(0, start);
    std::string name = cur.substr(start);
    const std::string from = dotted(common::INTTOSTRCN(current, 4));
    const std::string to = dotted(common::INTTOSTRCN(next, 4));
    const std::string upperName = toUpper(name);
    // The volume number is the last number of a volume's name (NAME.0001.qvr), so a chosen name that
    // itself holds ".0001." (photos.0001.qvr gives photos.0001.0001.qvr) keeps its own part.
    const std::size_t at = upperName.rfind(toUpper(from));
    if (at != std::string::npos) name.replace(at, from.size(), to);
    return folder + name;
}

WalkEnd walkVolumes(ArchiveOpening& session, platform::Dialogs& dialogs, OpenSource source,
                    const VolumeWalkTexts& texts) {
    const VolumeInfo first = session.firstVolume();
    std::string cur = first.name;
    std::uint32_t n = first.volume;
    // The number sought can run ahead of the last accepted one: after volume 2 is accepted and 3
    // is skipped, the name still derives from volume 2, with ".0002." replaced by ".0004.".
    std::uint32_t e = n + 1;
    std::vector<std::string> accepted{cur};

    platform::FileDialogRequest request;
    request.title = texts.text1;
    request.filter = texts.filter;
    request.folder = fs::path(cur).parent_path().string();

    for (;;) {
        // 1-2: the expected name, or the user's choice when it is missing.
        const std::string expected = expectedVolumeName(cur, n, e);
        const bool seen = std::any_of(accepted.begin(), accepted.end(),
                                      [&](const std::string& a) { return sameFile(a, expected); });
        std::string candidate;
        if (fileExists(expected) && !seen) {
            candidate = expected;
        } else {
            request.presetName = source == OpenSource::ExtractButton
                                     ? fs::path(expected).filename().string()
                                     : std::string();
            auto chosen = dialogs.openFile(request);
            if (!chosen) return WalkEnd::MissingCancelled;
            candidate = *chosen;
        }

        // 3-5: read the candidate; a refused one is asked about until one is accepted or skipped.
        for (;;) {
            const int result = session.FUN_DESCOMPRIMIR_COMPROBARF_MULTI(candidate);
            if (!isRefused(result)) {
                const VolumeInfo last = session.lastVolume();
                cur = last.name;
                // The number is the one the volume itself reports, not the one sought, so the
                // count goes on correctly from a file the user picked.
                n = last.volume;
                e = n + 1;
                accepted.push_back(cur);
                if (!last.continues) return WalkEnd::Complete;
                break;
            }
            // Must come before another attempt or a return, so that the refused volume does not
            // stay in the session as the last one.
            session.lowerNumPartes();
            const std::string text = texts.text2 + "\"" + candidate + "\"" + texts.text3 + "\"" + cur +
                                     "\"" + texts.text4;
            // OK: the open dialog. Cancelling it brings the box back, so the user can always leave
            // with Cancel or Ignore instead of being held in the dialog.
            std::optional<std::string> chosen;
            bool skip = false;
            while (!chosen) {
                const platform::Answer answer = dialogs.message(platform::BoxKind::Error, texts.caption,
                                                                text, platform::Buttons::OkCancelIgnore);
                if (answer == platform::Answer::Cancel) return WalkEnd::Abandoned;
                if (answer == platform::Answer::Ignore) {
                    skip = true;
                    break;
                }
                chosen = dialogs.openFile(request);
            }
            if (skip) {
                // Only the number sought moves on; the outer loop then builds a new name from the
                // same accepted volume.
                e = e + 1;
                break;
            }
            candidate = *chosen;
        }
    }
}

bool openOwnFormat(ArchiveOpening& session, platform::Dialogs& dialogs, OpenSource source,
                   const std::string& name, const VolumeWalkTexts& texts) {
    if (source == OpenSource::CommandLine) {
        session.setTipoArchivo(archive::ArchiveKind::Own);
        session.CARGAR_DATOS_QUINDRELL();
    }
    const int result = session.FUN_DESCOMPRIMIR_COMPROBARF(name);
    if (result == 1 || result == 2 || result == 3) return false;
    // Outside the command line the kind changes only once the archive is accepted, so a refused
    // one leaves the kind on show as it was.
    if (source != OpenSource::CommandLine) session.setTipoArchivo(archive::ArchiveKind::Own);
    if (session.firstVolume().continues) {
        switch (walkVolumes(session, dialogs, source, texts)) {
            case WalkEnd::Complete: break;
            case WalkEnd::Abandoned: return false;
            case WalkEnd::MissingCancelled:
                // After a cancelled dialog for a missing volume, the Extract button still shows
                // the window with the volumes read so far; the command line gives up.
                if (source == OpenSource::CommandLine) return false;
                break;
        }
    }
    return true;
}

}  // namespace quindrell::extract
