#pragma once
// Message catalogue and current language.
//
// Texts: every text the user sees is a numbered message (1 to 545) of four tables: 0 Spanish,
// 1 English, 2 Japanese, 3 Galician. `DT(n)` gives message n in the current language; unit
// constants are `MessageId`s (common/message_ids.h), so a window shows `DT(msg::DESC_TEXTO5)`.
// All returned views point into static tables and stay valid for the whole run.
//
// Languages: `IDI_CARGAR()` fills the language list `IDI_IDIOMAS()` (name = message 1, code =
// message 2 of each table) once at start-up; the main window builds its language submenu from it.
// `IDI_CAMBIA(lang)` makes lang the current language and then calls every registered listener
// on the calling thread, in registration order, so that open windows relabel themselves at once
// (their labels and composite captions: common/language_tables.h). Reading the current language
// is thread-safe; switching and registering are meant for the user-interface thread but are safe
// from any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/message_ids.h"

namespace quindrell::common {

inline constexpr std::uint32_t MESSAGE_COUNT = 545;
// The program's own messages, for texts the catalogue lacks (messages/own/*.txt): numbers 1001 to
// 1999, read through DT and messageOf like the catalogue's; the catalogue is never renumbered.
inline constexpr std::uint32_t OWN_MESSAGE_FIRST = 1001;
inline constexpr std::uint32_t OWN_MESSAGE_LAST = 1999;
inline constexpr std::uint16_t LANGUAGE_COUNT = 4;

inline constexpr std::uint16_t LANG_ESP = 0;
inline constexpr std::uint16_t LANG_ENG = 1;
inline constexpr std::uint16_t LANG_JAP = 2;
inline constexpr std::uint16_t LANG_GAL = 3;

// Message n (1 to 545, or an own message 1001 to 1999) of one language; empty for any other n or
// language.
std::string_view messageOf(std::uint32_t language, std::int64_t n);

// Entry n (1 to 545) of each language's table; empty outside that range.
std::string_view PELUNDLL_TRADUCCION_ESP(std::int32_t n);
std::string_view PELUNDLL_TRADUCCION_ENG(std::int32_t n);
std::string_view PELUNDLL_TRADUCCION_JAP(std::int32_t n);
std::string_view PELUNDLL_TRADUCCION_GAL(std::int32_t n);

// Message n in the current language; empty when n is neither 1 to 545 nor an own message.
std::string_view DT(std::uint32_t n);
std::string_view DT(MessageId id);

// A message held in a fixed-size string of at most 255 bytes (the disc-image reader's texts):
// DT(id) cut at a character boundary so that it fits.
std::string DT_SHORT(MessageId id);

// One language of the list.
struct TIDI_omas {
    std::string name;    // message 1, as shown in the menu
    std::string code;    // message 2: "ESP", "ENG", "JAP", "GAL"
    std::string unused;  // nothing sets or reads it
};

// Fills the language list (Spanish, English, Japanese, Galician). Calling it again rebuilds it.
void IDI_CARGAR();
// The languages loaded, indexed by language index; empty before IDI_CARGAR.
const std::vector<TIDI_omas>& IDI_IDIOMAS();
// Number of languages loaded: 0 before IDI_CARGAR, 4 after.
std::uint16_t IDI_NUMERO();
// Index of the current language; 0 (Spanish) until the first switch. Thread-safe.
std::uint16_t IDI_IDIOMA_ACTUAL();
// Code of the current language (message 2), e.g. "ESP"; the banner and the licence window read it.
std::string_view currentLanguageCode();

// Switches to language lang and notifies the listeners (also when lang is already current, as
// at start-up). Does nothing and returns false when lang is not below IDI_NUMERO().
bool IDI_CAMBIA(std::uint8_t lang);

// Language listeners: called with the new language index after every switch.
using LanguageListener = std::function<void(std::uint16_t language)>;
using LanguageListenerId = std::uint64_t;

LanguageListenerId addLanguageListener(LanguageListener listener);
// After this returns the listener is not called again (also not by a switch already under way).
void removeLanguageListener(LanguageListenerId id);

// Registers a listener for the lifetime of the object.
class ScopedLanguageListener {
public:
    ScopedLanguageListener() = default;
    explicit ScopedLanguageListener(LanguageListener listener)
        : id_(addLanguageListener(std::move(listener))) {}
    ~ScopedLanguageListener() { reset(); }
    ScopedLanguageListener(const ScopedLanguageListener&) = delete;
    ScopedLanguageListener& operator=(const ScopedLanguageListener&) = delete;
    ScopedLanguageListener(ScopedLanguageListener&& other) noexcept : id_(other.id_) { other.id_ = 0; }
    ScopedLanguageListener& operator=(ScopedLanguageListener&& other) noexcept {
        if (this != &other) {
            reset();
            id_ = other.id_;
            other.id_ = 0;
        }
        return *this;
    }
    void reset() {
        if (id_ != 0) removeLanguageListener(id_);
        id_ = 0;
    }

private:
    LanguageListenerId id_ = 0;
};

}  // namespace quindrell::common
