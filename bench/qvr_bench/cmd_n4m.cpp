// qvr-bench n4m ARCHIVE [--picture OUT.bmp|.jpg] [--recovery OUT.n4m]
// qvr-bench n4m-read PICTURE|RECOVERY.n4m|LINK
//
// n4m: reads the named archive file (a single archive or any one volume of a set, described on
// its own) and prints its N4M link. --picture writes its code picture (the save rule of the
// picture windows: .bmp, .jpg, anything else as .jpg). --recovery first checks every block of the
// file, then writes its recovery file. Exit status: 0 done, 1 the file is damaged (no recovery
// file), 2 unreadable or a write failed.
//
// n4m-read: a file is read by its content (a recovery file, a BMP or a JPEG code picture); any
// other argument is taken as a link. Prints the link; exit 2 when nothing reads. The link of a
// picture is named after the picture file, that of a recovery file after its stored name, both
// with the extension ".qvr".

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <algorithm>
#include <cctype>
#include <string_view>

#include "commands.h"
#include "core/archive/records.h"
#include "core/common/catalogue.h"
#include "core/extract/integrity_check.h"
#include "core/extract/qvr_reader.h"
#include "core/extract/safe_path.h"
#include "core/identity/code_picture.h"
#include "core/identity/link_text.h"
#include "core/identity/n4m_file.h"
#include "core/identity/picture_file.h"

namespace {

using namespace quindrell;

// Names in the text (from the command line or from a damaged file) are shown escaped.
int fail(const char* command, const std::string& text, int status) {
    std::fprintf(stderr, "qvr-bench %s: %s\n", command, common::escapeForTerminal(text, true).c_str());
    return status;
}

std::string baseName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// " does not exist, and the text is not an N4M link either." (the catalogue's own texts).
constexpr common::MessageId kNoFileNorLink{1540};

}  // namespace

int cmdN4m(int argc, char** argv) {
    std::string archivePath, picture, recovery;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--picture" && i + 1 < argc) {
            picture = argv[++i];
        } else if (a == "--recovery" && i + 1 < argc) {
            recovery = argv[++i];
        } else if (archivePath.empty() && !a.empty() && a[0] != '-') {
            archivePath = argv[i];
        } else {
            std::fprintf(stderr, "usage: qvr-bench n4m ARCHIVE [--picture OUT.bmp|.jpg] [--recovery OUT.n4m]\n");
            return 2;
        }
    }
    if (archivePath.empty()) return fail("n4m", "no archive named", 2);
    common::IDI_CARGAR();
    common::IDI_CAMBIA(common::LANG_ENG);
    archive::ArchiveSession session;
    const std::uint8_t r = extract::FUN_DESCOMPRIMIR_COMPROBARF(session, archivePath, false);
    if (r != extract::RESULT_OK || session.FORMATO_ANTIGUO) return fail("n4m", "cannot read " + archivePath, 2);
    const archive::TQVR& q = session.QVR;
    const archive::THASH identity = identity::ARRAYTOTHASH(q.IDENTIDAD.data());
    std::printf("%s\n", identity::writeLink(baseName(archivePath), identity, q.TAM_ARCHIVO).c_str());

    if (!picture.empty()) {
        const identity::PictureSave plan = identity::planPictureSave(picture);
        if (!identity::savePicture(
                plan, identity::drawCodePicture(identity, q.TAM_ARCHIVO, identity::pictureName(archivePath))))
            return fail("n4m", "cannot write " + plan.path, 2);
    }
    if (!recovery.empty()) {
        std::string damaged(common::DT(common::msg::DESC_RECUP_TEXTO6));
        damaged += "[" + archivePath + "]";
        damaged += common::DT(common::msg::DESC_RECUP_TEXTO7);
        // A file whose framing or structure is damaged is refused before any block is read, as
        // the recovery window does.
        if (!identity::fitForRecovery(q)) return fail("n4m", damaged, 1);
        extract::IntegrityCheck check(session, extract::volumeCheckRequest(session, 0));
        check.wait();
        if (check.errorCode() == extract::CHECK_CANNOT_OPEN) return fail("n4m", "cannot open " + archivePath, 2);
        if (check.errorCode() != extract::CHECK_OK) return fail("n4m", damaged, 1);
        switch (identity::writeRecoveryFile(recovery, q)) {
            case identity::N4MWrite::Written: break;
            case identity::N4MWrite::WouldReplaceArchive: return fail("n4m", recovery + " is the archive itself", 2);
            default: return fail("n4m", "cannot write " + recovery, 2);
        }
    }
    return 0;
}

int cmdN4mRead(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qvr-bench n4m-read PICTURE|RECOVERY.n4m|LINK\n");
        return 2;
    }
    common::IDI_CARGAR();
    common::IDI_CAMBIA(common::LANG_ENG);
    const std::string arg = argv[1];
    std::error_code ec;
    if (!std::filesystem::is_regular_file(arg, ec)) {
        archive::THASH identity{};
        std::int64_t size = 0;
        std::string name;
        if (!identity::LEERN4MLINK(arg, identity, size, name)) {
            // Text that does not even begin as a link names a file: say that it is not there.
            const auto lower = [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; };
            const bool linkLike = arg.size() >= 10 && std::equal(arg.begin(), arg.begin() + 10, "n4mlink://", lower);
            if (linkLike) return fail("n4m-read", std::string(common::DT(common::msg::HERN4MO_TEXTO1)), 2);
            const std::string text(common::DT(common::msg::HERFFAC_TEXTO2));
            if (std::filesystem::exists(arg, ec))
                return fail("n4m-read", text + "[" + arg + "]" + std::string(common::DT(common::msg::HERFFAC_TEXTO4)),
                            2);
            return fail("n4m-read", text + "[" + arg + "]" + std::string(common::DT(kNoFileNorLink)), 2);
        }
        std::printf("%s\n", identity::writeLink(name, identity, size).c_str());
        return 0;
    }
    char magic[5] = {};
    std::ifstream(arg, std::ios::binary).read(magic, sizeof magic);
    if (std::memcmp(magic, "N4MFS", 5) == 0) {
        const identity::N4MHead head = identity::readN4MFile(arg);
        std::string text(common::DT(common::msg::HERFFAC_TEXTO2));
        switch (head.status) {
            case identity::N4MRead::Ok:
                std::printf(
                    "%s\n",
                    identity::writeLink(identity::linkNameOfPictureFile(head.name), head.identity, head.size).c_str());
                return 0;
            case identity::N4MRead::CannotOpen:
                return fail("n4m-read", text + "[" + arg + "]" + std::string(common::DT(common::msg::HERFFAC_TEXTO3)),
                            2);
            case identity::N4MRead::Unrecognized:
                return fail("n4m-read", text + "[" + arg + "]" + std::string(common::DT(common::msg::HERFFAC_TEXTO4)),
                            2);
            case identity::N4MRead::Damaged:
                return fail("n4m-read",
                            text + "[" + (head.name.empty() ? arg : head.name) + "]" +
                                std::string(common::DT(common::msg::HERFFAC_TEXTO5)),
                            2);
        }
    }
    const auto image = identity::loadPictureFile(arg);
    archive::THASH identity{};
    std::int64_t size = 0;
    std::u16string decoded;
    if (!image || !identity::LEERN4MCOD(*image, identity, size, decoded))
        return fail("n4m-read", std::string(common::DT(common::msg::HERCODTN4M_TEXTO1)), 2);
    std::printf("%s\n", identity::writeLink(identity::linkNameOfPictureFile(arg), identity, size).c_str());
    return 0;
}
