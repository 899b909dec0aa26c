#pragma once
// The records that every archive-handling part shares: one archive file or volume as read
// (TQVR), one file-table entry (Tfichero), one block-table entry (TBDB), the digest and buffer
// types, and the archive session that holds the instances of these records, the state fields of
// the archive window that the readers fill, and the file lists of a new archive.
//
// All records are plain values: copying one copies its arrays and strings. Text is held as UTF-8
// (names of entries, paths, pass phrases); the archive stores names as UTF-16LE and the readers
// convert them.
//
// The session is used from one thread at a time (the user-interface thread); worker threads get
// copies of what they need.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/common/message_ids.h"
#include "core/common/version.h"

namespace quindrell::archive {

// An archive identity (SHA-384 of the block digests).
using THASH = std::array<std::uint8_t, 48>;
// A block digest: the SHA-256 in the first QKD_HS_B (32) bytes; the rest stays zero.
using TMSHA = std::array<std::uint8_t, 41>;
// Size of the block buffer of the compression and extraction workers: large enough for any
// stored or plain block.
inline constexpr std::size_t TBLOQUE_SIZE = 250001;
using tbloque = std::array<std::uint8_t, TBLOQUE_SIZE>;

using tfich = std::vector<std::uint32_t>;
using TNOMBRE_CIFRADO = std::vector<std::uint8_t>;
using TPARTES = std::vector<std::uint32_t>;
using TZONA_EXTRA = std::vector<std::uint8_t>;
using TVECTOR_INI = std::vector<std::uint8_t>;

// One block-table entry.
struct TBDB {
    std::uint8_t MARCA = 0;     // marker byte as stored (100 as written)
    std::uint32_t TAM = 0;      // stored size of the block (3 bytes in the file)
    TMSHA DIGESTO{};            // SHA-256 of the stored bytes in the first 32 bytes
    std::int64_t POSICION = 0;  // absolute offset of the block's first stored byte in its file
    bool DANADO = true;         // damaged until a digest comparison proves it intact
};
using TTABLA_BLOQUES = std::vector<TBDB>;

// The parts of an archive file that the damage state can put in doubt (bits).
enum StructurePart : std::uint8_t {
    PART_HEADER = 1,
    PART_TRAILER = 2,
    PART_FILE_TABLE = 4,
    PART_BLOCK_TABLE = 8,
};

// Something the reader found wrong with how the parts of a file fit together, though each part
// passed its own checksums (see extract/structure_check.h): the parts in doubt, and the own
// message that says what was found with its values.
struct StructureFinding {
    std::uint8_t parts = 0;
    common::MessageId text{};
    std::vector<std::string> values;
};

// One archive file or volume as read.
struct TQVR {
    std::string NOMBRE;            // path of the file as opened
    std::uint16_t VERSION = 0;     // header version word
    std::uint8_t TIPO = 0;         // 1 single file, 2 volume of a set, 0 foreign archive shown
    std::string CONTRASENA;        // pass phrase 1 as typed (UTF-8)
    bool CONTRASENA_OK = false;    // pass phrase 1 proven on a protected name
    bool RESERVADO = false;
    TZONA_EXTRA ZONA_EXTRA;        // the invisible section as stored (enciphered)
    std::uint32_t TAM_ZONA_EXTRA = 0;
    bool OCULTOS_HALLADOS = false;  // invisible files revealed already
    THASH ID_SERIE{};              // kind 2: set identity (volume 1: its own identity)
    std::uint16_t VOLUMEN = 0;     // volume number
    bool CONTINUA = false;         // kind 2: another volume follows
    std::uint32_t FICHEROS_AQUI = 0;   // entries of this file table
    std::uint32_t FICHEROS_TOTAL = 0;  // files total of the job
    std::uint32_t N_BLOQUES = 0;       // block count; bounds the block ranges of the entries
    std::uint32_t N_BLOQUES2 = 0;      // repeated block count
    std::int64_t TAM_ARCHIVO = 0;      // file size field of the header
    std::int64_t TAM_SIN_COMPRIMIR = 0;  // uncompressed total of the job
    TVECTOR_INI VECTOR1;           // random vector (IV of protected names and blocks)
    TVECTOR_INI VECTOR2;           // its copy in header section 3
    std::uint16_t CAB_RESERVADO = 0;
    std::array<std::uint8_t, 49> IDENTIDAD{};  // identity in the first 48 bytes
    std::uint16_t COLA_VERSION = 0;
    std::uint8_t COLA_TIPO = 0;
    std::uint16_t COLA_VOLUMEN = 0;
    std::array<std::uint8_t, 49> COLA_IDENTIDAD{};
    std::array<std::uint8_t, 16> COLA_MD5{};
    std::int64_t COLA_INICIO_DATOS = 0;
    std::int64_t COLA_POS_BLOQUES = 0;
    std::int64_t COLA_POS_FICHEROS = 0;
    std::uint32_t COLA_N_BLOQUES = 0;
    std::int64_t COLA_TAM = 0;
    std::int64_t INICIO_DATOS = 0;  // data start
    std::int64_t POS_BLOQUES = 0;   // block-table offset
    std::int64_t POS_FICHEROS = 0;  // file-table offset
    std::uint8_t BDF_VERSION = 0;
    std::uint8_t BDF_BYTE = 0;
    std::array<std::uint8_t, 16> BDF_MD5{};
    std::int64_t TAM_ENTRADAS = 0;  // file table size field
    TTABLA_BLOQUES TABLA_BLOQUES;
    std::array<std::uint8_t, 16> BDB_MD5{};
    // The damage state.
    bool MAL_SECCION1 = false;
    bool MAL_SECCION2 = false;
    bool MAL_SECCION3 = false;
    bool MAL_COLA = false;
    bool MAL_RESERVADO = false;
    bool MAL_TABLA_BLOQUES = false;
    bool MAL_TABLA_FICHEROS = false;
    bool BLOQUES_DANADOS = false;
    // Not in the stored format: the structure's findings, in the order they were made.
    std::vector<StructureFinding> structure;
};
using TMULTI_QVR = std::vector<TQVR>;

// A record as the reader starts it: everything empty or zero, both vectors 16 zero bytes.
TQVR emptyQVR();

// Whether a part of the file is damaged: its own flag, or a finding of the structure that puts it
// in doubt. The header is one part, whichever of its three sections failed.
bool partDamaged(const TQVR& record, StructurePart part);
// Any damage of the framing: a part damaged, by its flag or by the structure.
bool anyPartDamaged(const TQVR& record);

// One file-table entry.
struct Tfichero {
    std::string NOMBRE;            // relative path with "/" separators; "*ENC*" while enciphered
    TNOMBRE_CIFRADO NOMBRE_CIFRADO;  // protected entries: the stored name bytes
    std::uint16_t TAM_NOMBRE_CIFRADO = 0;
    bool DESCIFRADO = false;       // name deciphered with a proven pass phrase
    bool INVISIBLE = false;        // entry from the invisible section
    std::int64_t TAM = 0;          // size of the whole file
    std::uint32_t N_BLOQUES = 0;   // block count, clamped to the block table
    bool OCULTO = false;           // odd class byte: enciphered name, pass phrase 1 blocks
    std::uint32_t PRIMER_BLOQUE = 0;
    bool PARTIDO = false;
    std::uint8_t TIPO_PARTIDO = 0;  // split byte (200, 250, 220) when PARTIDO, else 0
    std::uint64_t INICIO = 0;      // split 200/220: offset in the file of the first stored byte
    std::uint32_t ULTIMO_VOLUMEN = 0;  // set file list only: volume of the file's last piece
    bool INCOMPLETO = false;       // set file list only: the chain of pieces is broken
    TPARTES PARTES;                // set file list only: FICHEROS indexes of the later pieces
    std::uint32_t N_PARTES = 0;
    bool COMPROBADO = false;       // blocks checked by the integrity check
    bool DANADO = false;           // bad checksum, undecodable name or damaged block
    bool RESERVADO1 = false;
    bool RESERVADO2 = false;
    std::uint32_t VOLUMEN = 0;     // volume number of the file holding the entry (kind 1: 1)
    std::uint32_t INDICE_QVR = 0;  // 0: described by QVR, else index into MULTI_QVR
    std::string NOMBRE_ZIP;        // ZIP: the entry name exactly as stored
    std::int64_t POS_TAR = 0;      // TAR: position of the entry's header
    // Foreign archives: the entry's number in its reader's walk (the same on every walk), and for
    // a TAR hard link the name of the entry whose content it shares.
    std::uint64_t ORDEN_EXTERNO = 0;
    std::string ENLACE_DURO;
};
using TLISTA_FICHEROS = std::vector<Tfichero>;
using TLISTA_MULTIPARTES = std::vector<Tfichero>;

// The kind of archive on show in the archive window (its field TIPO_ARCHIVO), numbered as the
// window has always numbered it.
enum class ArchiveKind : std::uint8_t {
    None = 0,   // nothing opened
    Own = 1,    // the own formats (QVR, QKD2), single or a set of volumes
    Zip = 3,
    Tar = 4,
    Gzip = 5,   // TAR inside gzip (GZ, TGZ)
    Bzip2 = 6,  // TAR inside bzip2 (BZ2, TBZ2, TB2)
    Iso = 8,    // ISO 9660 image
};

// The shared archive state: the records the readers fill, what the listing and extraction
// read, the archive window's state fields and the file lists of a new archive. One instance is
// shared by reference by every window and engine of the program.
class ArchiveSession {
public:
    // --- records of the archive on show ---
    TQVR QVR = emptyQVR();             // the single archive, or volume 1 of a set
    TMULTI_QVR MULTI_QVR;              // volumes 2 and later: volume n is element n
    TLISTA_FICHEROS FICHEROS;          // all entries of the archive on show
    tfich FICHEROS_SELECCIONADOS;      // entries chosen for extraction
    std::int32_t FICHEROS_SELECCIONADOS_NUM = 0;
    std::int64_t FICHEROS_SELECCIONADOS_TAM = 0;
    TLISTA_MULTIPARTES FICHEROS_SELECCIONADOS_MULTIPARTES;  // split archives: one per file
    std::int32_t FICHEROS_SELECCIONADOS_MULTIPARTES_NUM = 0;

    // --- archive window state filled by the readers ---
    std::string NOMBRE_ARCHIVO;        // path of the archive as opened
    std::uint32_t NUM_FICHEROS = 0;    // entries with names in the clear (QKD2: files)
    std::uint32_t NUM_OCULTOS = 0;     // protected entries
    std::uint32_t NUM_BLOQUES = 0;     // QKD2: total of the per-file block counts
    std::int64_t TAM_DESCOMPRIMIDO = 0;
    std::int64_t TAM_COMPRIMIDO = 0;
    bool FORMATO_ANTIGUO = false;      // the archive is of the QKD2 format
    std::int64_t INICIO_DATOS_ANTIGUO = 0;  // QKD2: position just after "SDT"
    std::int32_t NUM_PARTES = 0;       // index of the last volume read (0: single archive)
    std::uint32_t NUM_ENTRADAS = 0;    // entries in FICHEROS (set: files of the set)
    ArchiveKind TIPO_ARCHIVO = ArchiveKind::None;  // the kind of archive on show

    // --- file lists of a new archive ---
    std::vector<std::string> COMP_LISTA_FICHEROS;   // normal files (also: files to wipe)
    std::vector<std::string> COMPO_LISTA_FICHEROS;  // protected files
    std::vector<std::string> COMPI_LISTA_FICHEROS;  // invisible files
    std::string COMP_PATH;
    std::string COMPO_PATH;
    std::string COMPI_PATH;
    std::int32_t COMP_LISTA_NUMERO = 0;
    std::int64_t COMP_TAM_TOTAL = 0;
    std::int32_t COMPO_LISTA_NUMERO = 0;
    std::int64_t COMPO_TAM_TOTAL = 0;
    std::int32_t COMPI_LISTA_NUMERO = 0;
    std::int64_t COMPI_TAM_TOTAL = 0;
    std::int32_t COMPT_LISTA_NUMERO = 0;
    std::int64_t COMPT_TAM_TOTAL = 0;
    // Entries of the picked folders of each list that the search left out for a name beginning
    // with "." (the creation job says how many).
    std::int32_t COMP_HIDDEN = 0;
    std::int32_t COMPO_HIDDEN = 0;
    std::int32_t COMPI_HIDDEN = 0;

    // Forgets the archive on show: QVR, MULTI_QVR, FICHEROS, the selection, the set file list
    // and every archive window field (TIPO_ARCHIVO included). The creation lists stay.
    void resetArchive();
    // Empties the creation lists with their paths, counts and sizes.
    void resetCreation();
    // Both of the above.
    void reset();

    // The record describing an entry's file: QVR for INDICE_QVR 0, else MULTI_QVR[INDICE_QVR].
    // Nothing when the index names no element.
    const TQVR* recordOf(const Tfichero& entry) const;
    TQVR* recordOf(const Tfichero& entry);
};

}  // namespace quindrell::archive
