/*
 * Builds the three repair windows on one shared context; the start window holds references to the
 * other two, so it is created last and released first, before anything it refers to.
 */
#include "gui/repair/repair_windows.h"

#include "gui/repair/answer_window.h"
#include "gui/repair/repair_check_window.h"
#include "gui/repair/start_window.h"

namespace quindrell::gui {

RepairWindows::RepairWindows(FrameServices& services, QWidget* mainWindow) : ctx_{services, {}, mainWindow, nullptr} {
    check_ = std::make_unique<Tyorvcheckf>(ctx_);
    answer_ = std::make_unique<Tyorvizrecf>(ctx_);
    start_ = std::make_unique<Tyorvif1>(ctx_, *check_, *answer_);
    ctx_.startWindow = start_.get();
}

RepairWindows::~RepairWindows() {
    start_.reset();
    answer_.reset();
    check_.reset();
}

}  // namespace quindrell::gui
