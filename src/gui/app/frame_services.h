#pragma once
// What the windows of the program share: the dialogs, the program launcher, the HTTP client, the
// program's folder, the web server and the command line. Also the two outside programs the frame
// starts: the user's browser (through the desktop's open command) and the sibling program.

#include <string>

#include "core/common/message_ids.h"
#include "core/extract/open_route.h"
#include "core/platform/dialogs.h"
#include "core/platform/http.h"
#include "core/platform/system.h"

namespace quindrell::gui {

// Caption of the program's message boxes (the application title).
inline constexpr char APPLICATION_TITLE[] = "Quindrell200X v2.1";
// The maker's web server; web pages are this address followed by their path.
inline constexpr char DEFAULT_WEB_SERVER[] = "https://www.quindrell.example";
// The donation page of the payment service behind the credits window's donation button.
inline constexpr char DEFAULT_DONATION_PAGE[] = "https://www.quindrell.example/licencias/donar.php";
// Paths of the web pages that the menus and the start-up question open.
inline constexpr char PAGE_REQUEST[] = "/soporte/peticion.php";
inline constexpr char PAGE_DONATE[] = "/licencias/donar.php";
inline constexpr char PAGE_ROOT[] = "/";
// File name of the sibling program, looked for in the program's own folder.
inline constexpr char SIBLING_PROGRAM[] = "davazu4v";

namespace ownmsg {
// Logged when an address that is not http or https was not opened.
inline constexpr common::MessageId ADDRESS_REFUSED{1702};
}  // namespace ownmsg

struct FrameServices {
    platform::Dialogs* dialogs = nullptr;
    platform::ProcessLauncher* launcher = nullptr;
    platform::HttpClient* http = nullptr;      // the update check's client (may be absent)
    std::string programDir;                    // folder of the program (where davazu4v lives)
    std::string webServer = DEFAULT_WEB_SERVER;
    std::string donationPage = DEFAULT_DONATION_PAGE;
    std::string openCommand = "xdg-open";      // the desktop's command that opens an address
    extract::CommandLine commandLine;                   // the program's arguments, parsed
};

// `path` appended to the web server's address ("/" for the root page).
std::string webAddress(const FrameServices& services, const std::string& path);

// Opens an http or https address in the user's browser: the open command is started with the
// address as its single argument (no shell) and waited for. When the command cannot be found
// (exit status 127) an error box shows ERROR_0001; any other status is ignored. Other kinds of
// address are not opened (a non-empty one is logged on standard error). Returns the exit status,
// or -1 when the address was refused.
int openWebPage(FrameServices& services, const std::string& address);

// Starts the sibling program of the program's folder with `archive` as its single argument and
// waits until it has ended. When it does not exist, an error box shows COMP_ERR_0005 and nothing is
// started. Returns false in that case.
bool startSibling(FrameServices& services, const std::string& archive);

// Runs a program with the launcher on a helper thread while the calling (user-interface) thread
// keeps processing events, and returns its exit status.
int runAndWait(platform::ProcessLauncher& launcher, const std::string& program,
               const std::vector<std::string>& args);

// The frame's standard message box: the application title as caption.
platform::Answer showMessage(FrameServices& services, platform::BoxKind kind, std::string_view text,
                             platform::Buttons buttons);

}  // namespace quindrell::gui
