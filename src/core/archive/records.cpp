/*
 * Builds, clears and queries the records of the archive session. Resetting the archive on show and
 * resetting the lists of a new one touch separate fields, so either can be done alone. Damage
 * queries combine a record's flags with its structure findings, and recordOf leads from an entry
 * to its record by index.
 */
#include "core/archive/records.h"

#include <utility>

namespace quindrell::archive {

TQVR emptyQVR() {
    TQVR r;
    r.VECTOR1.assign(16, 0);
    r.VECTOR2.assign(16, 0);
    return r;
}

bool partDamaged(const TQVR& r, StructurePart part) {
    bool flag = false;
    switch (part) {
        case PART_HEADER: flag = r.MAL_SECCION1 || r.MAL_SECCION2 || r.MAL_SECCION3; break;
        case PART_TRAILER: flag = r.MAL_COLA; break;
        case PART_FILE_TABLE: flag = r.MAL_TABLA_FICHEROS; break;
        case PART_BLOCK_TABLE: flag = r.MAL_TABLA_BLOQUES; break;
    }
    if (flag) return true;
    // A finding's parts are bits: a value of 12 puts both the file table (4) and the block table
    // (8) in doubt.
    for (const StructureFinding& f : r.structure)
        if (f.parts & part) return true;
    return false;
}

bool anyPartDamaged(const TQVR& r) {
    return partDamaged(r, PART_HEADER) || partDamaged(r, PART_TRAILER) || partDamaged(r, PART_FILE_TABLE) ||
           partDamaged(r, PART_BLOCK_TABLE);
}

void ArchiveSession::resetArchive() {
    // QVR keeps its address, but pointers that recordOf gave into MULTI_QVR dangle after the clear
    // below.
    QVR = emptyQVR();
    MULTI_QVR.clear();
    FICHEROS.clear();
    FICHEROS_SELECCIONADOS.clear();
    FICHEROS_SELECCIONADOS_NUM = 0;
    FICHEROS_SELECCIONADOS_TAM = 0;
    FICHEROS_SELECCIONADOS_MULTIPARTES.clear();
    FICHEROS_SELECCIONADOS_MULTIPARTES_NUM = 0;
    NOMBRE_ARCHIVO.clear();
    NUM_FICHEROS = 0;
    NUM_OCULTOS = 0;
    NUM_BLOQUES = 0;
    TAM_DESCOMPRIMIDO = 0;
    TAM_COMPRIMIDO = 0;
    FORMATO_ANTIGUO = false;
    INICIO_DATOS_ANTIGUO = 0;
    NUM_PARTES = 0;
    NUM_ENTRADAS = 0;
    TIPO_ARCHIVO = ArchiveKind::None;
}

void ArchiveSession::resetCreation() {
    COMP_LISTA_FICHEROS.clear();
    COMPO_LISTA_FICHEROS.clear();
    COMPI_LISTA_FICHEROS.clear();
    COMP_PATH.clear();
    COMPO_PATH.clear();
    COMPI_PATH.clear();
    COMP_LISTA_NUMERO = 0;
    COMP_TAM_TOTAL = 0;
    COMPO_LISTA_NUMERO = 0;
    COMPO_TAM_TOTAL = 0;
    COMPI_LISTA_NUMERO = 0;
    COMPI_TAM_TOTAL = 0;
    COMPT_LISTA_NUMERO = 0;
    COMPT_TAM_TOTAL = 0;
    COMP_HIDDEN = COMPO_HIDDEN = COMPI_HIDDEN = 0;
}

void ArchiveSession::reset() {
    resetArchive();
    resetCreation();
}

const TQVR* ArchiveSession::recordOf(const Tfichero& entry) const {
    if (entry.INDICE_QVR == 0) return &QVR;
    // With 4 elements, index 3 is the last accepted and 4 gives null.
    if (entry.INDICE_QVR < MULTI_QVR.size()) return &MULTI_QVR[entry.INDICE_QVR];
    return nullptr;
}

TQVR* ArchiveSession::recordOf(const Tfichero& entry) {
    // as_const picks the const overload; without it this would call itself endlessly. The cast
    // only restores the access the caller already had.
    return const_cast<TQVR*>(std::as_const(*this).recordOf(entry));
}

}  // namespace quindrell::archive
