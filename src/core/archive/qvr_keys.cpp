/*
 * Turns typed pass phrases into key texts and pairs them with the initial vector for their use.
 * JobKeys holds the conditioned phrases, and the pairs it returns go to encipherUnit or
 * decipherUnit, which build a key schedule per call and work in place.
 */
#include "core/archive/qvr_keys.h"

#include <algorithm>

#include "core/archive/qvr_text.h"
#include "core/common/general.h"
#include "core/crypto/cast256.h"

namespace quindrell::archive {

std::u16string conditionedPassPhrase(std::string_view typedUtf8) {
    std::string c = common::COMPR_CONT(typedUtf8);
    std::u16string out = utf8ToUtf16(c);
    std::fill(c.begin(), c.end(), '\0');
    return out;
}

std::u16string blockKeyText(std::u16string_view conditioned) {
    std::string utf8 = utf16ToUtf8(conditioned);
    // Counts UTF-8 bytes, not characters: "ab" has 2 and takes the fallback text, while a single
    // euro sign has 3 and is kept.
    const bool shortPhrase = utf8.size() < 3;
    std::fill(utf8.begin(), utf8.end(), '\0');
    if (shortPhrase) return utf8ToUtf16(kFallbackKeyText);
    return std::u16string(conditioned);
}

Vector16 jobRandomVector(std::uint32_t protectedFileCount, platform::RandomSource& random) {
    Vector16 v{};
    if (protectedFileCount > 0) random.fill(v);
    return v;
}

namespace {
void wipeString(std::u16string& s) {
    // Writing through a volatile pointer keeps the compiler from dropping stores to a string that
    // is about to be cleared.
    volatile char16_t* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}
}  // namespace

JobKeys::JobKeys(const Vector16& randomVector, std::string_view typedPass1, std::string_view typedPass2,
                 std::string_view openBlockKeyText)
    : randomVector_(randomVector),
      pass1_(conditionedPassPhrase(typedPass1)),
      pass2_(conditionedPassPhrase(typedPass2)),
      openKey_(utf8ToUtf16(openBlockKeyText.empty() ? kDefaultOpenBlockKeyText : openBlockKeyText)) {}

JobKeys::~JobKeys() { wipe(); }

void JobKeys::wipe() {
    wipeString(pass1_);
    wipeString(pass2_);
}

KeyAndVector JobKeys::blockKey(FileKind kind) const {
    switch (kind) {
        case FileKind::Normal: return {openKey_, kFixedBlockVector};
        case FileKind::Protected: return {blockKeyText(pass1_), randomVector_};
        case FileKind::Invisible: return {blockKeyText(pass2_), kFixedBlockVector};
    }
    // Reached by a value outside the three enumerators, which is treated as Normal.
    return {openKey_, kFixedBlockVector};
}

// No fallback here: an empty phrase gives an empty key text, which encipherUnit refuses.
KeyAndVector JobKeys::protectedNameKey() const { return {pass1_, randomVector_}; }

KeyAndVector JobKeys::invisibleSectionKey() const { return {pass2_, kInvisibleTableVector}; }

bool encipherUnit(std::u16string_view keyText, const Vector16& iv, std::span<std::uint8_t> data) {
    if (keyText.empty()) return false;
    const auto ks = crypto::Cast256KeySchedule::fromKeyText(keyText);
    crypto::cbcEncrypt(ks, iv.data(), data.data(), data.data(), data.size());
    return true;
}

// Returns true even for a wrong key, since CBC has no check of its own; callers compare a marker
// to notice it.
bool decipherUnit(std::u16string_view keyText, const Vector16& iv, std::span<std::uint8_t> data) {
    if (keyText.empty()) return false;
    const auto ks = crypto::Cast256KeySchedule::fromKeyText(keyText);
    crypto::cbcDecrypt(ks, iv.data(), data.data(), data.data(), data.size());
    return true;
}

}  // namespace quindrell::archive
