#pragma once
// The repair tool's windows, created once at start-up by the program body: the start window, the
// check window and the answer window, with the records they share.

#include <memory>

#include "gui/repair/repair_context.h"

namespace quindrell::gui {

class Tyorvif1;
class Tyorvcheckf;
class Tyorvizrecf;

class RepairWindows {
public:
    RepairWindows(FrameServices& services, QWidget* mainWindow);
    ~RepairWindows();

    Tyorvif1& yorvif1() { return *start_; }
    Tyorvcheckf& yorvcheckf() { return *check_; }
    Tyorvizrecf& yorvizrecf() { return *answer_; }
    RepairContext& context() { return ctx_; }

private:
    RepairContext ctx_;
    std::unique_ptr<Tyorvcheckf> check_;
    std::unique_ptr<Tyorvizrecf> answer_;
    std::unique_ptr<Tyorvif1> start_;
};

}  // namespace quindrell::gui
