/*
 * Checks the message catalogue in its four languages: lookups by number, the tables that tie
 * controls, constants and composed texts to message numbers, and the switch of the current
 * language with its listeners. Texts are read in two ways: messageOf takes the language as an
 * argument, while DT and compositeText follow the current language, which the whole process
 * shares. The fixture therefore loads the list and selects Spanish before a test and selects it
 * again afterwards. Spanish, language 0, is the reference that the other languages are compared
 * with, and isUsed decides which catalogue numbers must have a text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/common/catalogue.h"
#include "core/common/language_tables.h"
#include "core/common/version.h"

namespace quindrell::common {
namespace {

// Numbers that some window or unit shows; the others (51-58, 274, 416, 467-480) are unused.
bool isUsed(std::uint32_t n) {
    // Zero and numbers above 545 give false, so the program's own messages do not count as used
    // here and have checks of their own.
    return (n >= 1 && n <= 50) || (n >= 59 && n <= 273) || (n >= 275 && n <= 415) ||
           (n >= 417 && n <= 466) || (n >= 481 && n <= 545);
}

// The position is the language number: the quoted-message test turns an index found here into the
// language for messageOf, and failure messages index it by language. Keep it in the order of
// LANG_ESP, LANG_ENG, LANG_JAP, LANG_GAL.
const char* const kLanguageNames[] = {"es", "en", "ja", "gl"};

// Takes a backslash and the character after it as one step, so an escaped backslash followed by n
// gives a backslash and an n, not a line break. Characters other than n, t and r stand for
// themselves, and a lone backslash at the end is kept.
std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            char c = text[++i];
            out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool validUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        // The lead byte tells how many continuation bytes follow; 4 marks a byte that cannot start
        // a character, such as a stray 0x80 or 0xF8.
        std::size_t extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
        // Must come before the loop, which reads up to s[i + extra]. A two-byte character cut to
        // its first byte gives 0 + 1 >= 1 and is refused without reading past the end.
        if (extra == 4 || (extra > 0 && i + extra >= s.size())) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += extra + 1;
    }
    return true;
}

// Gives the run of white space itself, not its length, so a space in one language and a line break
// in another do not pass as equal. A text of nothing but white space comes back whole from either
// side.
std::string edge(std::string_view s, bool leading) {
    const char* ws = " \t\n\r";
    if (leading) {
        auto end = s.find_first_not_of(ws);
        return std::string(s.substr(0, end == std::string_view::npos ? s.size() : end));
    }
    auto start = s.find_last_not_of(ws);
    // When no other character is found the run starts at 0; otherwise it starts one past the last
    // of them.
    return std::string(s.substr(start == std::string_view::npos ? 0 : start + 1));
}

// Counting bytes is enough for the ASCII characters asked for, since no byte of a multi-byte UTF-8
// character is below 0x80.
std::size_t count(std::string_view s, char c) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), c)); }

class Catalogue : public ::testing::Test {
protected:
    void SetUp() override {
        IDI_CARGAR();
        IDI_CAMBIA(LANG_ESP);
    }
    void TearDown() override { IDI_CAMBIA(LANG_ESP); }
};

// Each fixture line holds a number, a language name and an escaped text, parted by tabs; empty
// lines and those starting with # are skipped.
TEST_F(Catalogue, QuotedTextsStandExactlyAsQuoted) {
    std::ifstream in(std::string(QUINDRELL_TEST_DATA) + "/quoted_messages.txt");
    ASSERT_TRUE(in) << "fixture missing";
    std::string line;
    int checked = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        auto tab1 = line.find('\t');
        auto tab2 = line.find('\t', tab1 + 1);
        // Covers a missing first tab as well: tab1 is then npos, tab1 + 1 wraps to 0, and the
        // second search finds nothing either.
        ASSERT_NE(tab2, std::string::npos) << line;
        int n = std::stoi(line.substr(0, tab1));
        std::string lang = line.substr(tab1 + 1, tab2 - tab1 - 1);
        std::string expected = unescape(line.substr(tab2 + 1));
        auto it = std::find(std::begin(kLanguageNames), std::end(kLanguageNames), lang);
        ASSERT_NE(it, std::end(kLanguageNames)) << line;
        auto language = static_cast<std::uint32_t>(it - std::begin(kLanguageNames));
        EXPECT_EQ(messageOf(language, n), expected) << "message " << n << " (" << lang << ")";
        ++checked;
    }
    // Without this a fixture that lost its lines would pass with nothing compared.
    EXPECT_GT(checked, 400);
}

TEST_F(Catalogue, EveryUsedNumberHasValidTextInEveryLanguage) {
    for (std::uint32_t lang = 0; lang < LANGUAGE_COUNT; ++lang) {
        for (std::uint32_t n = 1; n <= MESSAGE_COUNT; ++n) {
            std::string_view text = messageOf(lang, n);
            if (isUsed(n)) {
                EXPECT_FALSE(text.empty()) << kLanguageNames[lang] << " " << n;
            }
            // Unused numbers are checked too; an empty text counts as valid.
            EXPECT_TRUE(validUtf8(text)) << kLanguageNames[lang] << " " << n;
            if (lang == LANG_ESP || lang == LANG_GAL) {
                // The limit is in bytes, so an accented letter such as ñ takes two of the 255.
                EXPECT_LE(text.size(), 255u) << kLanguageNames[lang] << " " << n;
            }
        }
    }
}

TEST_F(Catalogue, TablesNameOnlyUsedMessages) {
    // A set, so a message named by several tables is checked and counted once.
    std::set<std::uint32_t> referenced;
    for (const auto& row : controlLabels()) referenced.insert(row.message);
    for (const auto& constant : messageConstants()) referenced.insert(constant.message);
    for (const auto& composite : compositeTexts()) {
        for (std::uint8_t i = 0; i < composite.pieceCount; ++i) {
            if (composite.pieces[i].kind == CompositePiece::Kind::Message) referenced.insert(composite.pieces[i].message);
        }
    }
    // Own messages may stand in the tables too, when every language has them.
    auto ownMessage = [](std::uint32_t n) {
        if (n < OWN_MESSAGE_FIRST || n > OWN_MESSAGE_LAST) return false;
        for (std::uint32_t lang = 0; lang < LANGUAGE_COUNT; ++lang)
            if (messageOf(lang, n).empty()) return false;
        return true;
    };
    for (auto n : referenced) EXPECT_TRUE(isUsed(n) || ownMessage(n)) << n;
    // isUsed accepts 521 numbers; a table that came back empty or much shortened would leave too
    // few here, though the loop above would still pass.
    EXPECT_GT(referenced.size(), 450u);
}

// Pieces of composed messages carry their own spaces, quotes and line breaks; every language
// must keep them the same or the joined texts come out wrong.
TEST_F(Catalogue, LineBreaksQuotesAndEdgeSpacesAgreeAcrossLanguages) {
    for (std::uint32_t n = 1; n <= MESSAGE_COUNT; ++n) {
        if (!isUsed(n)) continue;
        std::string_view es = messageOf(LANG_ESP, n);
        for (std::uint32_t lang = 1; lang < LANGUAGE_COUNT; ++lang) {
            std::string_view other = messageOf(lang, n);
            // The expectations below print only counts or spaces; the trace adds the language and
            // number to a failure.
            SCOPED_TRACE(std::string(kLanguageNames[lang]) + " " + std::to_string(n));
            EXPECT_EQ(count(other, '\n'), count(es, '\n'));
            EXPECT_EQ(count(other, '"'), count(es, '"'));
            EXPECT_EQ(count(other, '%'), count(es, '%'));
            // Japanese needs no space between joined pieces, so only its line breaks must agree.
            if (lang == LANG_JAP) continue;
            EXPECT_EQ(edge(other, true), edge(es, true));
            EXPECT_EQ(edge(other, false), edge(es, false));
        }
    }
    // Japanese skips the edge checks, and equal counts do not fix where a break stands. Text 108
    // is joined in front of 109 in a composed label, so its break must come last.
    EXPECT_EQ(messageOf(LANG_JAP, 108).back(), '\n');
}

TEST_F(Catalogue, JapaneseAndGalicianAreTranslationsNotCopies) {
    for (std::uint32_t n = 1; n <= MESSAGE_COUNT; ++n) {
        if (!isUsed(n)) continue;
        std::string_view es = messageOf(LANG_ESP, n);
        std::string_view en = messageOf(LANG_ENG, n);
        if (es == en) continue;  // names and codes such as "DavazU4V", "STATUS", "ERROR"
        std::string_view ja = messageOf(LANG_JAP, n);
        if (n == 2 || ja == "OK") continue;  // the language code; "OK" is also the Japanese button
        // The cast matters where char is signed: bytes from 0x80 up would be negative and the
        // comparison would never hold. An English text copied into the Japanese table has only
        // ASCII bytes and fails.
        bool hasNonAscii = std::any_of(ja.begin(), ja.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
        EXPECT_TRUE(hasNonAscii) << "ja " << n << ": " << ja;
        // Compared with English only, because Galician and Spanish share many words and an equal
        // text there proves nothing.
        EXPECT_NE(messageOf(LANG_GAL, n), en) << "gl " << n;
    }
}

// The program's own messages: each one exists in all four languages or in none, and they keep the
// same line breaks and edge spaces as the Spanish text, as the catalogue's do.
TEST_F(Catalogue, OwnMessagesExistInEveryLanguage) {
    for (std::uint32_t n = OWN_MESSAGE_FIRST; n <= OWN_MESSAGE_LAST; ++n) {
        std::string_view es = messageOf(LANG_ESP, n);
        for (std::uint32_t lang = 1; lang < LANGUAGE_COUNT; ++lang) {
            std::string_view other = messageOf(lang, n);
            SCOPED_TRACE(std::string(kLanguageNames[lang]) + " " + std::to_string(n));
            // A number that no language has passes this and the checks below, which then compare
            // empty texts.
            EXPECT_EQ(other.empty(), es.empty());
            EXPECT_EQ(count(other, '\n'), count(es, '\n'));
            if (lang == LANG_JAP) continue;
            EXPECT_EQ(edge(other, true), edge(es, true));
            EXPECT_EQ(edge(other, false), edge(es, false));
        }
    }
    EXPECT_TRUE(DT(OWN_MESSAGE_LAST + 1).empty());
}

TEST_F(Catalogue, LookupsOutsideTheTableAreEmpty) {
    // Shows that the table is filled, so that the empty results below mean something.
    EXPECT_EQ(DT(3u), "Comprimir");
    // 546 is the first number past the catalogue, and 1000 is the empty index 0 of the own tables.
    for (std::uint32_t n : {0u, 546u, 1000u, 0xFFFFFFFFu}) EXPECT_TRUE(DT(n).empty()) << n;
    EXPECT_TRUE(PELUNDLL_TRADUCCION_ESP(-1).empty());
    EXPECT_TRUE(PELUNDLL_TRADUCCION_GAL(546).empty());
    EXPECT_EQ(PELUNDLL_TRADUCCION_JAP(4), "解凍");
    EXPECT_EQ(PELUNDLL_TRADUCCION_ENG(545), messageOf(LANG_ENG, 545));
    // Message 3 exists, so only the language number, one past the last, can make this empty.
    EXPECT_TRUE(messageOf(4, 3).empty());
}

TEST_F(Catalogue, LanguageListHoldsTheFourLanguages) {
    ASSERT_EQ(IDI_NUMERO(), 4);
    ASSERT_EQ(IDI_IDIOMAS().size(), 4u);
    const char* names[] = {"Español", "English", "日本語", "Galego"};
    const char* codes[] = {"ESP", "ENG", "JAP", "GAL"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(IDI_IDIOMAS()[i].name, names[i]);
        EXPECT_EQ(IDI_IDIOMAS()[i].code, codes[i]);
    }
    IDI_CARGAR();  // loading again rebuilds, it does not append
    EXPECT_EQ(IDI_IDIOMAS().size(), 4u);
}

TEST_F(Catalogue, SwitchingNotifiesListenersAndTextsFollow) {
    std::vector<std::uint16_t> seen;
    std::string captionSeen;
    // Declared after seen and captionSeen, so it is destroyed before the two variables its lambda
    // writes to by reference.
    ScopedLanguageListener listener([&](std::uint16_t lang) {
        seen.push_back(lang);
        captionSeen = std::string(DT(3u));  // a listener relabelling sees the new texts
    });

    EXPECT_TRUE(IDI_CAMBIA(LANG_ENG));
    EXPECT_EQ(IDI_IDIOMA_ACTUAL(), LANG_ENG);
    EXPECT_EQ(captionSeen, "Compress");
    EXPECT_EQ(DT(msg::DES_TEXT9), "Process Terminated");
    EXPECT_EQ(currentLanguageCode(), "ENG");

    EXPECT_FALSE(IDI_CAMBIA(4));
    EXPECT_FALSE(IDI_CAMBIA(255));
    EXPECT_EQ(IDI_IDIOMA_ACTUAL(), LANG_ENG);

    EXPECT_TRUE(IDI_CAMBIA(LANG_GAL));
    EXPECT_EQ(DT(17u), "Opcións");
    EXPECT_TRUE(IDI_CAMBIA(LANG_GAL));  // switching to the current language relabels again
    // One entry for each accepted switch; the refused numbers 4 and 255 left none.
    EXPECT_EQ(seen, (std::vector<std::uint16_t>{LANG_ENG, LANG_GAL, LANG_GAL}));

    // From here the switch still works and the texts follow, but seen must stay at three entries.
    listener.reset();
    EXPECT_TRUE(IDI_CAMBIA(LANG_JAP));
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(DT(3u), "圧縮");
}

TEST_F(Catalogue, ListenerRemovedDuringASwitchIsNotCalledAgain) {
    int firstCalls = 0;
    int secondCalls = 0;
    LanguageListenerId second = 0;
    ScopedLanguageListener first([&](std::uint16_t) {
        ++firstCalls;
        // The lambda holds second by reference, so it sees the id assigned after this listener was
        // registered. In the first switch the removal must take effect within the same round,
        // before the other listener's turn; in the second the id is already gone and removing it
        // again must do no harm.
        removeLanguageListener(second);
    });
    second = addLanguageListener([&](std::uint16_t) { ++secondCalls; });
    IDI_CAMBIA(LANG_ENG);
    IDI_CAMBIA(LANG_ESP);
    EXPECT_EQ(firstCalls, 2);
    EXPECT_EQ(secondCalls, 0);
}

TEST_F(Catalogue, ReadingTheLanguageWhileSwitchingIsSafe) {
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        // Built with messageOf, which names its language, so the set does not depend on the
        // switches going on meanwhile.
        const std::set<std::string_view> valid = {"Comprimir", "Compress", "圧縮", messageOf(LANG_GAL, 3)};
        while (!stop.load()) {
            // Misses are counted in an atomic and judged after the join, in the test's own thread.
            if (!valid.count(DT(3u))) ++bad;
        }
    });
    for (int i = 0; i < 2000; ++i) IDI_CAMBIA(static_cast<std::uint8_t>(i % 4));
    // Must come before the join, or the reader would loop for ever.
    stop = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST_F(Catalogue, CompositeTextsFollowTheLanguage) {
    std::string version = QKD_VERSION_TEXTO;
    EXPECT_EQ(compositeText("Tquindrellf", WINDOW_CAPTION), version + " - Versión NO COMERCIAL");
    EXPECT_EQ(COMP_CAPTION(), version + " - Descomprimir:");
    EXPECT_EQ(compositeText("Topcionesf", WINDOW_CAPTION), "Quindrell 200R - Opciones");
    EXPECT_EQ(compositeText("Tyorvcheckf", WINDOW_CAPTION), version + " -Yorvizador--> Chequear y Reparar");
    EXPECT_EQ(compositeText("Tcomprimirf", "StaticText1"), "0 Partes");
    EXPECT_EQ(compositeText("Tcomprimirf", "StaticText2"), "0 Mb / Parte");
    EXPECT_EQ(compositeText("Tyorvif1", "Label2"), std::string(DT(108u)) + std::string(DT(109u)));
    // Joins a catalogue message with one numbered past 545, so pieces can come from either range.
    EXPECT_EQ(compositeText("Tdestructorf", "txt1"), std::string(DT(516u)) + std::string(DT(1605u)));

    IDI_CAMBIA(LANG_ENG);
    EXPECT_EQ(compositeText("Tquindrellf", WINDOW_CAPTION), version + " - Non-commercial version");
    EXPECT_EQ(compositeText("Tdescomprimirf", "Label10"), "1 of 1");
    EXPECT_EQ(compositeText("Tdestructorf", WINDOW_CAPTION), version + " - File Destroyer");
    // Button1 has a plain row in the control table, message 3, and no composed text, so the answer
    // is empty.
    EXPECT_TRUE(compositeText("Tquindrellf", "Button1").empty());
}

TEST_F(Catalogue, ControlRowsAndConstantsPointAtTheirMessages) {
    auto main = controlLabelsFor("Tquindrellf");
    auto button1 = std::find_if(main.begin(), main.end(), [](const ControlLabel& r) { return r.control == "Button1"; });
    ASSERT_NE(button1, main.end());
    EXPECT_EQ(button1->message, 3);

    auto archive = controlLabelsFor("Tdescomprimirf");
    std::vector<std::uint16_t> columns;
    for (const auto& row : archive) {
        if (row.property == LabelProperty::ColumnTitle) columns.push_back(row.message);
    }
    // Compared as a vector, so the order of the rows counts as well as their numbers.
    EXPECT_EQ(columns, (std::vector<std::uint16_t>{237, 238, 239, 240, 241, 242}));

    std::vector<std::string_view> levels;
    for (const auto& row : controlLabelsFor("Tcomprimirf")) {
        if (row.property == LabelProperty::ListItem) levels.push_back(DT(row.message));
    }
    EXPECT_EQ(levels, (std::vector<std::string_view>{"Máxima", "Normal", "Rápida", "Super Rápida", "Sin Compresión"}));

    // The numbers cannot be worked out from the names: COMPR2_TEXTO1 is 362 but COMPR2_TEXTO2 is
    // 361.
    EXPECT_EQ(msg::COMP_ERR_0001.number, 250);
    EXPECT_EQ(msg::COMP_ERR_0005.number, 485);
    EXPECT_EQ(msg::DESC_TEXTO17.number, 248);
    EXPECT_EQ(msg::COMPR2_TEXTO1.number, 362);
    EXPECT_EQ(msg::COMPR2_TEXTO2.number, 361);
    EXPECT_EQ(msg::DESC_CHECK_TEXTO0.number, 276);
    EXPECT_EQ(msg::YORCH_TEXTO45.number, 189);
    EXPECT_EQ(msg::COMPR_TEXTO30.number, 466);
    EXPECT_EQ(msg::DES_TEXT10.number, 67);
    EXPECT_EQ(msg::ZIP_TEXT13.number, 502);

    std::set<std::string_view> names;
    // insert reports false for a name already there, so a constant defined twice fails by name.
    for (const auto& constant : messageConstants()) EXPECT_TRUE(names.insert(constant.name).second) << constant.name;
    // An exact count: adding or removing a constant means changing it here.
    EXPECT_EQ(names.size(), 224u);
}

TEST_F(Catalogue, ShortTextsKeepWholeCharacters) {
    for (std::uint16_t lang = 0; lang < LANGUAGE_COUNT; ++lang) {
        IDI_CAMBIA(static_cast<std::uint8_t>(lang));
        for (MessageId id : {msg::ISO_ERR_001, msg::ISO_ERR_002, msg::ISO_ERR_003}) {
            std::string text = DT_SHORT(id);
            EXPECT_LE(text.size(), 255u);
            EXPECT_EQ(text, DT(id));  // every language's disc-image texts fit as they are
        }
    }
}

}  // namespace
}  // namespace quindrell::common
