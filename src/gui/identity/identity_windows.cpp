/*
 * Creates the four identity windows and connects them to the windows that open them. Ownership
 * stays here; the others receive plain pointers.
 */
#include "gui/identity/identity_windows.h"

#include "gui/app/main_window.h"
#include "gui/extract/archive_window.h"
#include "gui/extract/extract_windows.h"
#include "gui/identity/recovery_window.h"
#include "gui/identity/tool_windows.h"

namespace quindrell::gui {

// The archive window must already exist, as the recovery window takes it at construction and is
// then registered with it.
IdentityWindows::IdentityWindows(FrameServices& services, archive::ArchiveSession& session, Tquindrellf& mainWindow,
                                 ExtractWindows& extractWindows)
    : recuperacion_(std::make_unique<Tdesc_recuperacion>(services, session, &extractWindows.Desc_check(),
                                                         &extractWindows.descomprimirf())),
      n4mtocod_(std::make_unique<Therr_n4mtocod>(services, &mainWindow)),
      codton4m_(std::make_unique<Therr_codton4m>(services, &mainWindow)),
      ffac_(std::make_unique<Tffac>(services, &mainWindow)) {
    extractWindows.descomprimirf().setRecoveryWindow(recuperacion_.get());
    mainWindow.setToolWindow(ToolWindow::Therr_n4mtocod, n4mtocod_.get());
    mainWindow.setToolWindow(ToolWindow::Therr_codton4m, codton4m_.get());
    mainWindow.setRecoveryPictureWindow(ffac_.get());
}

// Defined here because unique_ptr needs the complete window types to delete them, and the header
// only declares them.
IdentityWindows::~IdentityWindows() = default;

}  // namespace quindrell::gui
