/*
 * Turns stored names into readable ones in a session that already holds the archive's tables. For
 * protected names, the first protected entry serves as the test of the phrase, and names are
 * changed only once it passes. Invisible entries come out of the extra area instead and are
 * inserted into the list once, guarded by a flag. A name that cannot be decoded gets a placeholder
 * and a damage mark, so its entry stays listed.
 */
#include "core/extract/qvr_names.h"

#include <algorithm>
#include <limits>

#include "core/archive/qvr_basics.h"
#include "core/archive/qvr_file_table.h"
#include "core/archive/qvr_keys.h"
#include "core/archive/qvr_names.h"
#include "core/common/catalogue.h"

namespace quindrell::extract {

bool setNameFromStored(archive::Tfichero& entry, std::span<const std::uint8_t> stored) {
    auto name = archive::decodeStoredName(stored);
    if (name) {
        entry.NOMBRE = std::move(name.value());
        return true;
    }
    entry.NOMBRE = std::string(common::DT(common::msg::DESC_TEXTO9));
    entry.DESCIFRADO = false;
    entry.DANADO = true;
    return false;
}

namespace {

using archive::Tfichero;

archive::Vector16 vectorOf(const archive::TVECTOR_INI& v) {
    archive::Vector16 iv{};
    // A shorter vector leaves zeros at the end, and a longer one is cut to fit.
    std::copy_n(v.begin(), std::min<std::size_t>(v.size(), iv.size()), iv.begin());
    return iv;
}

// Number of characters of a UTF-8 text (code points).
std::size_t characters(std::string_view utf8) {
    // Continuation bytes (10xxxxxx) are not counted: "añ" is 3 bytes and 2 characters.
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(),
                                                  [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

bool decipherProtectedNames(archive::ArchiveSession& s, std::string_view typedPass1) {
    s.QVR.CONTRASENA = std::string(typedPass1);
    s.QVR.CONTRASENA_OK = false;
    if (s.NUM_OCULTOS == 0 || typedPass1.empty()) return false;
    std::u16string key = archive::conditionedPassPhrase(typedPass1);

    auto first = std::find_if(s.FICHEROS.begin(), s.FICHEROS.end(), [](const Tfichero& f) { return f.OCULTO; });
    if (first == s.FICHEROS.end()) return false;
    const archive::TQVR* rec = s.recordOf(*first);
    if (rec != nullptr && archive::protectedNameMatches(first->NOMBRE_CIFRADO, key, vectorOf(rec->VECTOR1)))
        s.QVR.CONTRASENA_OK = true;

    if (s.QVR.CONTRASENA_OK) {
        for (Tfichero& f : s.FICHEROS) {
            if (!f.OCULTO) continue;
            const archive::TQVR* r = s.recordOf(f);
            if (r == nullptr) continue;
            // Each name is deciphered with the vector of its own entry's record, as the entries of
            // a set can come from several volumes.
            auto name = archive::decodeProtectedName(f.NOMBRE_CIFRADO, key, vectorOf(r->VECTOR1));
            if (name) {
                f.NOMBRE = std::move(name.value());
                f.DESCIFRADO = true;
            } else if (name.error() == archive::DecodeError::WrongKey) {
                // A single name that fails its marker is not taken as damage, and the phrase stays
                // proven.
                f.DESCIFRADO = false;
            } else {
                f.NOMBRE = std::string(common::DT(common::msg::DESC_TEXTO9));
                f.DESCIFRADO = false;
                f.DANADO = true;
            }
        }
    }
    std::fill(key.begin(), key.end(), u'\0');
    return s.QVR.CONTRASENA_OK;
}

Reveal revealInvisibleFiles(archive::ArchiveSession& s, std::string_view typedPass2) {
    Reveal out;
    archive::TQVR& q = s.QVR;
    if (q.OCULTOS_HALLADOS) {
        out.result = RevealResult::AlreadyRevealed;
        return out;
    }
    if (q.TAM_ZONA_EXTRA == 0 || q.ZONA_EXTRA.empty() || characters(typedPass2) < 2) return out;
    std::u16string key = archive::conditionedPassPhrase(typedPass2);
    auto section = archive::decodeInvisibleSection(q.ZONA_EXTRA, key, archive::kInvisibleTableVector);
    std::fill(key.begin(), key.end(), u'\0');
    if (!section) return out;

    // Invisible entries go after this record's own entries and before those of later volumes: with
    // FICHEROS_AQUI at 3 and 5 entries listed, two new ones take indexes 3 and 4, and the old 3
    // and 4 become 5 and 6. Indexes into FICHEROS taken earlier, such as those in PARTES, no
    // longer hold from there on.
    std::size_t at = std::min<std::size_t>(q.FICHEROS_AQUI, s.FICHEROS.size());
    for (const archive::FileEntryRead& read : section->entries) {
        const archive::FileEntry& e = read.entry;
        Tfichero f;
        f.INVISIBLE = true;
        f.VOLUMEN = q.VOLUMEN;
        f.INDICE_QVR = 0;
        f.PARTIDO = e.split == archive::kSplitBegan;
        f.TIPO_PARTIDO = f.PARTIDO ? e.split : 0;
        f.OCULTO = archive::isProtectedClass(e.classByte);
        if (f.OCULTO) ++s.NUM_OCULTOS;
        else ++s.NUM_FICHEROS;
        // TAM is signed, so a size above its maximum is held there instead of turning negative.
        f.TAM = e.size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                    ? std::numeric_limits<std::int64_t>::max()
                    : static_cast<std::int64_t>(e.size);
        f.N_BLOQUES = e.blockCount;
        f.PRIMER_BLOQUE = e.firstBlock;
        setNameFromStored(f, e.storedName);
        if (!read.checksumOk || !read.knownClass) f.DANADO = true;
        s.FICHEROS.insert(s.FICHEROS.begin() + static_cast<std::ptrdiff_t>(at), std::move(f));
        ++at;
        ++q.FICHEROS_AQUI;
        ++s.NUM_ENTRADAS;
        ++out.count;
    }
    // Set even when the section holds no entries; a wrong phrase returns before this, so another
    // can be tried.
    q.OCULTOS_HALLADOS = true;
    out.result = RevealResult::Revealed;
    return out;
}

}  // namespace quindrell::extract
