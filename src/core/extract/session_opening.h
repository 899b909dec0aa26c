#pragma once
// The archive session and the QVR reader as the opening routes use them (extract/open_route.h).

#include "core/archive/records.h"
#include "core/extract/open_route.h"
#include "core/extract/qvr_reader.h"

namespace quindrell::extract {

class SessionOpening final : public ArchiveOpening {
public:
    // Error boxes of the reader go to ui.dialogs.
    SessionOpening(archive::ArchiveSession& session, ReaderUi ui);

    void CARGAR_DATOS_QUINDRELL() override;
    int FUN_DESCOMPRIMIR_COMPROBARF(const std::string& name) override;
    int FUN_DESCOMPRIMIR_COMPROBARF_MULTI(const std::string& name) override;
    VolumeInfo firstVolume() const override;
    VolumeInfo lastVolume() const override;
    void lowerNumPartes() override;
    void setTipoArchivo(archive::ArchiveKind kind) override;

    ReaderUi& ui() { return ui_; }

private:
    archive::ArchiveSession& session_;
    ReaderUi ui_;
};

}  // namespace quindrell::extract
