#pragma once
// The windows of the N4M identity, created once at start-up by the program body: the recovery-data
// window opened by the archive window, and the three conversion tools opened by the main window.

#include <memory>

#include "gui/app/frame_services.h"
#include "core/archive/records.h"

namespace quindrell::gui {

class Tquindrellf;
class ExtractWindows;
class Tdesc_recuperacion;
class Therr_n4mtocod;
class Therr_codton4m;
class Tffac;

class IdentityWindows {
public:
    // Creates the windows and hands them to the main window and the archive window.
    IdentityWindows(FrameServices& services, archive::ArchiveSession& session, Tquindrellf& mainWindow,
                    ExtractWindows& extractWindows);
    ~IdentityWindows();

    Tdesc_recuperacion& desc_recuperacion() { return *recuperacion_; }
    Therr_n4mtocod& herr_n4mtocod() { return *n4mtocod_; }
    Therr_codton4m& herr_codton4m() { return *codton4m_; }
    Tffac& ffac() { return *ffac_; }

private:
    std::unique_ptr<Tdesc_recuperacion> recuperacion_;
    std::unique_ptr<Therr_n4mtocod> n4mtocod_;
    std::unique_ptr<Therr_codton4m> codton4m_;
    std::unique_ptr<Tffac> ffac_;
};

}  // namespace quindrell::gui
