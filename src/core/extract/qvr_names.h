#pragma once
// Protected and invisible names of a QVR archive read into the session: the proof of pass phrase 1
// on a protected name and the deciphering of every protected name, and the revealing of the
// invisible files with pass phrase 2.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/archive/records.h"

namespace quindrell::extract {

// Sets an entry's name from its stored (open) name; a name that does not decode becomes the
// placeholder DESC_TEXTO9 and marks the entry damaged and not deciphered (false then).
bool setNameFromStored(archive::Tfichero& entry, std::span<const std::uint8_t> stored);

// Proves pass phrase 1 (as typed, UTF-8) on the first protected entry of FICHEROS and, when it is
// proven, deciphers the names of all protected entries. Sets CONTRASENA of QVR to the phrase and
// CONTRASENA_OK to the proof. An entry whose name does not start with the name marker keeps
// "*ENC*" and DESCIFRADO false; one whose marker matches but whose remainder does not inflate gets
// the text of DESC_TEXTO9 and DANADO. Returns CONTRASENA_OK. Nothing is done (false) when there is
// no protected entry or the phrase is empty.
bool decipherProtectedNames(archive::ArchiveSession& session, std::string_view typedPass1);

enum class RevealResult : std::uint8_t {
    Revealed,        // the invisible entries were appended
    AlreadyRevealed,  // OCULTOS_HALLADOS was set: nothing done
    NotFound,        // no invisible section, a phrase of fewer than 2 characters, or the wrong phrase
};

struct Reveal {
    RevealResult result = RevealResult::NotFound;
    std::uint32_t count = 0;  // entries appended
};

// Deciphers the invisible section of QVR with pass phrase 2 (as typed, UTF-8) and appends its
// entries to FICHEROS at index FICHEROS_AQUI (INVISIBLE set, names inflated, no clamp), raising
// FICHEROS_AQUI, NUM_ENTRADAS and NUM_FICHEROS / NUM_OCULTOS; OCULTOS_HALLADOS := true.
Reveal revealInvisibleFiles(archive::ArchiveSession& session, std::string_view typedPass2);

}  // namespace quindrell::extract
