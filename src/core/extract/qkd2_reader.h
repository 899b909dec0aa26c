#pragma once
// Reader of the directory of an old QKD2 archive: the header ("QKD2", the 16-byte signature, the
// file count), one record per file (size, block count, name) and the "SDT" tag before the data
// area. The data area itself is read by the old-format extraction worker.

#include <cstdint>

#include "core/archive/records.h"
#include "core/common/byte_source.h"

namespace quindrell::extract {

// Size of the fixed part of a QKD2 file before its first directory record: "QKD2", the
// signature and the file count word.
inline constexpr std::uint64_t kQkd2HeaderSize = 22;

// Reads the directory of a QKD2 archive whose first 4 bytes are "QKD2" into the session, which the
// caller has reset: FORMATO_ANTIGUO, NUM_FICHEROS, NUM_ENTRADAS, NUM_BLOQUES, TAM_DESCOMPRIMIDO,
// TAM_COMPRIMIDO, INICIO_DATOS_ANTIGUO and one FICHEROS entry per file. Returns 0, or 1 when the
// signature differs, the file is too short for the announced count, a directory record runs past
// the end of the file or "SDT" does not follow the directory.
std::uint8_t readQkd2(archive::ArchiveSession& session, common::ByteSource& source);

}  // namespace quindrell::extract
