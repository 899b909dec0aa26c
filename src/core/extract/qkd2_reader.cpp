/*
 * Parses the front of an old archive in one forward pass and fills the session as it goes. Each
 * directory record is as long as its name makes it, so the position advances record by record, and
 * where the last one ends decides where the data tag must stand. The session is written before the
 * later checks are made, so a result of 1 can leave it partly filled.
 */
#include "core/extract/qkd2_reader.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/archive/format_constants.h"
#include "core/common/bytes.h"

namespace quindrell::extract {
namespace {

constexpr std::uint8_t kNotArchive = 1;
constexpr std::array<std::uint8_t, 3> kDataTag = {'S', 'D', 'T'};

// Each byte of an old name is one character (ISO 8859-1), written here as UTF-8.
std::string latin1ToUtf8(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::uint8_t b : bytes) {
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else {
            // A byte from 0x80 up takes two UTF-8 bytes: 0xF1 gives 0xC3 and 0xB1.
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

}  // namespace

std::uint8_t readQkd2(archive::ArchiveSession& s, common::ByteSource& src) {
    const std::uint64_t fileSize = src.size();
    std::array<std::uint8_t, kQkd2HeaderSize> head{};
    if (!src.readAt(0, head)) return kNotArchive;
    if (!std::equal(archive::kQkd2Signature.begin(), archive::kQkd2Signature.end(), head.begin() + 4))
        return kNotArchive;

    s.FORMATO_ANTIGUO = true;
    const std::uint16_t n = common::getLE16(head.data() + 20);
    s.NUM_FICHEROS = n;
    // Tested before the reserve below, so that a short file with a large count does not bring an
    // allocation for up to 65,535 entries.
    if (fileSize < 13ull * n) return kNotArchive;

    s.TAM_DESCOMPRIMIDO = 0;
    s.NUM_BLOQUES = 0;
    s.FICHEROS.reserve(n);
    // The directory is at most 65,535 records of at most 264 bytes: read it in pieces.
    std::uint64_t pos = kQkd2HeaderSize;
    std::array<std::uint8_t, 9> fixed{};
    std::array<std::uint8_t, 255> name{};
    for (std::uint32_t i = 0; i < n; ++i) {
        if (!src.readAt(pos, fixed)) return kNotArchive;
        const std::uint32_t size = common::getLE32(fixed.data());
        const std::uint32_t blocks = common::getLE32(fixed.data() + 4);
        const std::uint8_t len = fixed[8];
        if (!src.readAt(pos + 9, std::span(name.data(), len))) return kNotArchive;
        // With a 12-byte name the record takes 21 bytes, and the next one begins right after them.
        pos += 9u + len;

        archive::Tfichero f;
        f.TAM = size;
        f.N_BLOQUES = blocks;
        f.RESERVADO2 = false;
        f.COMPROBADO = false;
        f.DANADO = false;
        f.VOLUMEN = 1;
        f.INDICE_QVR = 0;
        f.NOMBRE = latin1ToUtf8(std::span(name.data(), len));
        s.TAM_DESCOMPRIMIDO += size;
        // The total saturates: a wrapped total would end the reading of the data early.
        s.NUM_BLOQUES = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{s.NUM_BLOQUES} + blocks, UINT32_MAX));
        s.FICHEROS.push_back(std::move(f));
        // Raised with each record, so that it matches FICHEROS even when a later record cannot be
        // read.
        s.NUM_ENTRADAS = static_cast<std::uint32_t>(s.FICHEROS.size());
    }

    std::array<std::uint8_t, 3> tag{};
    if (!src.readAt(pos, tag) || tag != kDataTag) return kNotArchive;
    s.INICIO_DATOS_ANTIGUO = static_cast<std::int64_t>(pos + 3);
    s.TAM_COMPRIMIDO = static_cast<std::int64_t>(fileSize);
    return 0;
}

}  // namespace quindrell::extract
