/*
 * Adapts one archive session to the interface of the opening routes. The object borrows the
 * session, which must outlive it, and holds only the reader's UI itself, so resets, part counts
 * and the archive kind set here are seen by whoever else uses that session.
 */
#include "core/extract/session_opening.h"

namespace quindrell::extract {

SessionOpening::SessionOpening(archive::ArchiveSession& session, ReaderUi ui)
    : session_(session), ui_(std::move(ui)) {}

void SessionOpening::CARGAR_DATOS_QUINDRELL() {
    archive::TQVR& q = session_.QVR;
    q.CONTRASENA.clear();
    q.ZONA_EXTRA.clear();
    q.TABLA_BLOQUES.clear();
    q.RESERVADO = false;
    q.TAM_ZONA_EXTRA = 0;
    q.INICIO_DATOS = 0;
    q.POS_BLOQUES = 0;
    q.POS_FICHEROS = 0;
    q.TAM_ARCHIVO = 0;
}

int SessionOpening::FUN_DESCOMPRIMIR_COMPROBARF(const std::string& name) {
    // The qualifier reaches the free function; the bare name would find this member instead.
    return extract::FUN_DESCOMPRIMIR_COMPROBARF(session_, name, true, ui_);
}

int SessionOpening::FUN_DESCOMPRIMIR_COMPROBARF_MULTI(const std::string& name) {
    return extract::FUN_DESCOMPRIMIR_COMPROBARF_MULTI(session_, name, true, ui_);
}

VolumeInfo SessionOpening::firstVolume() const {
    return {session_.QVR.NOMBRE, session_.QVR.VOLUMEN, session_.QVR.CONTINUA};
}

VolumeInfo SessionOpening::lastVolume() const {
    const std::int32_t n = session_.NUM_PARTES;
    // With NUM_PARTES 3 the answer comes from MULTI_QVR[3]; below 2, or past the end of the
    // vector, it comes from QVR.
    if (n < 2 || static_cast<std::size_t>(n) >= session_.MULTI_QVR.size()) return firstVolume();
    const archive::TQVR& v = session_.MULTI_QVR[static_cast<std::size_t>(n)];
    return {v.NOMBRE, v.VOLUMEN, v.CONTINUA};
}

void SessionOpening::lowerNumPartes() {
    if (session_.NUM_PARTES > 0) --session_.NUM_PARTES;
}

void SessionOpening::setTipoArchivo(archive::ArchiveKind kind) { session_.TIPO_ARCHIVO = kind; }

}  // namespace quindrell::extract
