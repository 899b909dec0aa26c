// The ZIP route of the compression progress window: the ZIP writer packs the normal file list and
// the window shows it, pauses it and cancels it as it does a QVR job.

#include "gui/create/progress_window.h"

namespace quindrell::gui {

void Tfcomprimiendo::COMPRIMIR(create::ZipSettings settings) {
    pendingZip_ = std::move(settings);
    // The display counts the same files; the job itself is made by zipRun().
    create::JobSettings shown;
    shown.normal = pendingZip_->files;
    COMPRIMIR(std::move(shown));
}

std::unique_ptr<CreationRun> Tfcomprimiendo::zipRun() {
    create::ZipSettings settings = std::move(*pendingZip_);
    pendingZip_.reset();
    return std::make_unique<RunOf<create::ZipJob>>(std::move(settings), services_);
}

}  // namespace quindrell::gui
