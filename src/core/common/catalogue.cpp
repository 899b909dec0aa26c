/*
 * Looks up numbered texts in static tables by language and keeps the index of the current language
 * in an atomic. IDI_CARGAR has to run before IDI_CAMBIA, which accepts only indexes below the
 * count of loaded languages. A switch stores the new index first and then runs the listeners, so a
 * callback that calls DT already gets the new language. The listener list has its own mutex, which
 * is not held while callbacks run.
 */
#include "core/common/catalogue.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "core/common/message_tables.h"

namespace quindrell::common {

// The generated tables and the header's constants must agree, since messageOf checks its arguments
// against the constants and then indexes the tables.
static_assert(message_tables::kMessageCount == MESSAGE_COUNT);
static_assert(message_tables::kLanguageCount == LANGUAGE_COUNT);
static_assert(message_tables::kOwnFirst == OWN_MESSAGE_FIRST && message_tables::kOwnLast == OWN_MESSAGE_LAST);

namespace {

std::atomic<std::uint16_t> g_current{0};
std::atomic<std::uint16_t> g_count{0};
std::vector<TIDI_omas> g_languages;

struct ListenerEntry {
    LanguageListenerId id;
    LanguageListener callback;
    // Cleared on removal, because a switch under way may still hold this entry in its snapshot.
    std::atomic<bool> active{true};
};

struct Listeners {
    std::mutex mutex;
    std::vector<std::shared_ptr<ListenerEntry>> entries;
    // Starts at 1 because ScopedLanguageListener uses 0 for "nothing registered".
    LanguageListenerId nextId = 1;
};

Listeners& listeners() {
    // Built on first use, so listeners can be registered from the initialisers of other static
    // objects, whatever their order.
    static Listeners instance;
    return instance;
}

}  // namespace

std::string_view messageOf(std::uint32_t language, std::int64_t n) {
    if (language >= LANGUAGE_COUNT) return {};
    // Own messages sit in tables of their own that count from 1: 1001 reads slot 1 and 1999 slot
    // 999.
    if (n >= static_cast<std::int64_t>(OWN_MESSAGE_FIRST) && n <= static_cast<std::int64_t>(OWN_MESSAGE_LAST))
        return message_tables::kOwnTables[language][static_cast<std::size_t>(n) - OWN_MESSAGE_FIRST + 1];
    if (n < 1 || n > static_cast<std::int64_t>(MESSAGE_COUNT)) return {};
    return message_tables::kTables[language][static_cast<std::size_t>(n)];
}

std::string_view PELUNDLL_TRADUCCION_ESP(std::int32_t n) { return messageOf(LANG_ESP, n); }
std::string_view PELUNDLL_TRADUCCION_ENG(std::int32_t n) { return messageOf(LANG_ENG, n); }
std::string_view PELUNDLL_TRADUCCION_JAP(std::int32_t n) { return messageOf(LANG_JAP, n); }
std::string_view PELUNDLL_TRADUCCION_GAL(std::int32_t n) { return messageOf(LANG_GAL, n); }

std::string_view DT(std::uint32_t n) {
    return messageOf(g_current.load(std::memory_order_acquire), n);
}

std::string_view DT(MessageId id) { return DT(static_cast<std::uint32_t>(id.number)); }

std::string DT_SHORT(MessageId id) {
    constexpr std::size_t kLimit = 255;
    std::string_view text = DT(id);
    if (text.size() <= kLimit) return std::string(text);
    // text[255] exists here, as the text is longer than the limit. If a three-byte character takes
    // bytes 254 to 256, text[255] is a continuation byte, cut drops to 254 and the whole character
    // is left out.
    std::size_t cut = kLimit;
    // Step back over UTF-8 continuation bytes so that no character is split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut));
}

void IDI_CARGAR() {
    // With the count at zero first, IDI_CAMBIA refuses every language until its entry is in the
    // list.
    g_count.store(0, std::memory_order_release);
    g_languages.clear();
    for (std::uint16_t lang = 0; lang < LANGUAGE_COUNT; ++lang) {
        g_languages.push_back(TIDI_omas{std::string(messageOf(lang, 1)), std::string(messageOf(lang, 2)), {}});
        g_count.store(static_cast<std::uint16_t>(g_languages.size()), std::memory_order_release);
    }
}

const std::vector<TIDI_omas>& IDI_IDIOMAS() { return g_languages; }

std::uint16_t IDI_NUMERO() { return g_count.load(std::memory_order_acquire); }

std::uint16_t IDI_IDIOMA_ACTUAL() { return g_current.load(std::memory_order_acquire); }

std::string_view currentLanguageCode() { return DT(2u); }

bool IDI_CAMBIA(std::uint8_t lang) {
    if (lang >= IDI_NUMERO()) return false;
    g_current.store(lang, std::memory_order_release);

    std::vector<std::shared_ptr<ListenerEntry>> snapshot;
    {
        // Copied so that callbacks run without the lock: a listener may then add or remove
        // listeners without deadlock. One added during the pass is first called at the next
        // switch.
        std::lock_guard lock(listeners().mutex);
        snapshot = listeners().entries;
    }
    for (const auto& entry : snapshot) {
        // Tested just before each call, so a listener removed by an earlier callback of this pass
        // is skipped.
        if (entry->active.load(std::memory_order_acquire)) entry->callback(lang);
    }
    return true;
}

LanguageListenerId addLanguageListener(LanguageListener listener) {
    auto& all = listeners();
    std::lock_guard lock(all.mutex);
    auto entry = std::make_shared<ListenerEntry>();
    entry->id = all.nextId++;
    entry->callback = std::move(listener);
    all.entries.push_back(entry);
    return entry->id;
}

void removeLanguageListener(LanguageListenerId id) {
    auto& all = listeners();
    std::lock_guard lock(all.mutex);
    auto it = std::find_if(all.entries.begin(), all.entries.end(),
                           [id](const auto& entry) { return entry->id == id; });
    if (it == all.entries.end()) return;
    (*it)->active.store(false, std::memory_order_release);
    all.entries.erase(it);
}

}  // namespace quindrell::common
