#pragma once
// Keys of a QVR archive: the rules that pick the key text and initial vector of every enciphered
// unit (blocks by file kind, protected names, the invisible section), the key material of one job,
// and the CAST-256 CBC encipherment of one unit.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/archive/format_constants.h"
#include "core/archive/qvr_basics.h"
#include "core/platform/system.h"

namespace quindrell::archive {

enum class FileKind : std::uint8_t { Normal = 0, Protected = 100, Invisible = 200 };

// The conditioned pass phrase of a typed one (UTF-8): COMPR_CONT, as UTF-16.
std::u16string conditionedPassPhrase(std::string_view typedUtf8);
// Key text of protected or invisible blocks: the conditioned pass phrase, or the fallback key
// text when the phrase is shorter than 3 bytes in UTF-8.
std::u16string blockKeyText(std::u16string_view conditioned);

// The random vector of a job: 16 bytes from the random source when the job has protected files,
// else 16 zero bytes (the source is then not used).
Vector16 jobRandomVector(std::uint32_t protectedFileCount, platform::RandomSource& random);

struct KeyAndVector {
    std::u16string keyText;
    Vector16 iv{};
};

// Key material of one archive job (creation or extraction): the open-block key text, the random
// vector and the two conditioned pass phrases. Wipes the pass phrases on destruction.
class JobKeys {
public:
    // The pass phrases are given as typed (UTF-8) and conditioned here. An empty open-block key
    // text selects the built-in default.
    JobKeys(const Vector16& randomVector, std::string_view typedPass1, std::string_view typedPass2,
            std::string_view openBlockKeyText = kDefaultOpenBlockKeyText);
    JobKeys(const JobKeys&) = default;
    JobKeys& operator=(const JobKeys&) = default;
    ~JobKeys();

    // Key text and IV of the blocks of a file of that kind:
    //   Normal: open-block key text, fixed block vector;
    //   Protected: pass phrase 1 (or the fallback key text), random vector;
    //   Invisible: pass phrase 2 (or the fallback key text), fixed block vector.
    KeyAndVector blockKey(FileKind kind) const;
    // Stored names of protected entries: pass phrase 1 without fallback, random vector.
    KeyAndVector protectedNameKey() const;
    // Invisible section: pass phrase 2 without fallback, invisible-table vector.
    KeyAndVector invisibleSectionKey() const;

    const Vector16& randomVector() const { return randomVector_; }
    const std::u16string& passPhrase1() const { return pass1_; }
    const std::u16string& passPhrase2() const { return pass2_; }
    const std::u16string& openBlockKeyText() const { return openKey_; }

    // Overwrites the pass phrases (they are then empty).
    void wipe();

private:
    Vector16 randomVector_;
    std::u16string pass1_;
    std::u16string pass2_;
    std::u16string openKey_;
};

// CAST-256 CBC over one unit in place with the archive key rule (key = UTF-16LE code units of the
// key text, min(256, 16 x units) bits; ciphertext as long as plaintext). Returns false and leaves
// the data unchanged when the key text is empty (no valid key).
bool encipherUnit(std::u16string_view keyText, const Vector16& iv, std::span<std::uint8_t> data);
bool decipherUnit(std::u16string_view keyText, const Vector16& iv, std::span<std::uint8_t> data);

}  // namespace quindrell::archive
