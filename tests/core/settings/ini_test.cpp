#include <gtest/gtest.h>

#include "core/common/ini.h"

namespace quindrell::common {
namespace {

// A file as a person might have edited it: comments, blank lines, spaces, odd case, duplicates.
constexpr char kHandEdited[] =
    "; settings\n"
    "# another comment\n"
    "top=before any section\n"
    "\n"
    "[ General ]   ; trailing note\n"
    "  POSX   =   120  \n"
    "\tposy\t=\t-40\t\n"
    "POSX=130\n"
    "IDIOMA=\n"
    "IDIOMA2\n"
    "Path = a=b=c\n"
    "Quoted = \"/usr/share/x y/\"\n"
    "Note = 7 ; comment after a number\n"
    "Bad = 12abc\n"
    "Huge = 2147483648\n"
    "Low = -2147483648\n"
    "=orphan value\n"
    "\n"
    "[EXT]\n"
    "QVR = 0\n"
    "; POSX=999 is a comment, not a key\n"
    "[general]\n"
    "POS_guardar = yes\n";

TEST(IniDocumentRead, ReadsWhatAPersonWrote) {
    const IniDocument d = IniDocument::parse(kHandEdited);
    // Later duplicate wins; sections match regardless of case and of spaces in the brackets, and a
    // section that appears twice is one section.
    EXPECT_EQ(d.readInteger("GENERAL", "POSX", 0), 130);
    EXPECT_EQ(d.readInteger("GENERAL", "POSY", 0), -40);
    EXPECT_TRUE(d.readBool("GENERAL", "POS_guardar", false));
    EXPECT_FALSE(d.readBool("ext", "qvr", true));
    // Empty value and missing "=" give the fallback.
    EXPECT_EQ(d.value("GENERAL", "IDIOMA"), std::optional<std::string>(""));
    EXPECT_EQ(d.readInteger("GENERAL", "IDIOMA", 1), 1);
    EXPECT_EQ(d.value("GENERAL", "IDIOMA2"), std::nullopt);
    EXPECT_EQ(d.readInteger("GENERAL", "IDIOMA2", 15), 15);
    // Only the first "=" separates; quotes around a string are removed.
    EXPECT_EQ(d.readString("GENERAL", "Path", ""), "a=b=c");
    EXPECT_EQ(d.readString("GENERAL", "Quoted", ""), "/usr/share/x y/");
    EXPECT_EQ(d.readInteger("GENERAL", "Note", 0), 7);
    EXPECT_EQ(d.readInteger("GENERAL", "Bad", -1), -1);
    EXPECT_EQ(d.readInteger("GENERAL", "Huge", -1), -1);
    EXPECT_EQ(d.readInteger("GENERAL", "Low", 0), INT32_MIN);
    // Keys before the first section and commented keys belong to no section.
    EXPECT_EQ(d.value("GENERAL", "top"), std::nullopt);
    EXPECT_EQ(d.value("", "top"), std::optional<std::string>("before any section"));
    EXPECT_EQ(d.readInteger("EXT", "POSX", -1), -1);
    EXPECT_EQ(d.value("GENERAL", ""), std::nullopt);
    EXPECT_EQ(d.value("MISSING", "POSX"), std::nullopt);
}

TEST(IniDocumentRead, CrlfAndByteOrderMark) {
    const IniDocument d = IniDocument::parse("\xEF\xBB\xBF[DES]\r\ntipo=3\r\nrenombrar=0\r\n");
    EXPECT_EQ(d.readInteger("DES", "tipo", 0), 3);
    EXPECT_FALSE(d.readBool("DES", "renombrar", true));
    EXPECT_EQ(d.readString("DES", "tipo", ""), "3");  // no stray "\r"
    // No final line end either.
    EXPECT_EQ(IniDocument::parse("[A]\nk=v").readString("A", "k", ""), "v");
}

TEST(IniDocumentRead, TypedValues) {
    struct Case {
        const char* text;
        std::optional<std::int32_t> integer;
        std::optional<bool> boolean;  // nothing: fallback
    };
    const Case cases[] = {
        {"0", 0, false},          {"1", 1, true},           {"2", 2, true},
        {"-0", 0, false},         {"+17", 17, true},        {"true", std::nullopt, true},
        {"FALSE", std::nullopt, false}, {"Yes", std::nullopt, true}, {"off", std::nullopt, false},
        {"", std::nullopt, std::nullopt}, {"-", std::nullopt, std::nullopt},
        {"1 2", std::nullopt, std::nullopt}, {"0x10", std::nullopt, std::nullopt},
        {"2147483647", 2147483647, true}, {"-2147483649", std::nullopt, std::nullopt},
        {"99999999999999999999", std::nullopt, std::nullopt}, {"1;x", 1, true},
    };
    for (const Case& c : cases) {
        const IniDocument d = IniDocument::parse(std::string("[S]\nk=") + c.text + "\n");
        EXPECT_EQ(parseIniInteger(c.text), c.integer) << c.text;
        EXPECT_EQ(d.readInteger("S", "k", 4242), c.integer.value_or(4242)) << c.text;
        EXPECT_EQ(d.readBool("S", "k", true), c.boolean.value_or(true)) << c.text;
        EXPECT_EQ(d.readBool("S", "k", false), c.boolean.value_or(false)) << c.text;
    }
}

TEST(IniDocumentWrite, FreshDocumentKeepsTheOrderOfWriting) {
    IniDocument d;
    d.writeInteger("B", "z", -5);
    d.writeBool("B", "a", true);
    d.writeBool("A", "m", false);
    d.writeString("B", "late", "x");  // joins its section, not the end of the file
    EXPECT_EQ(d.serialize(), "[B]\nz=-5\na=1\nlate=x\n\n[A]\nm=0\n");
}

TEST(IniDocumentWrite, EditsInPlaceAndKeepsEverythingElse) {
    IniDocument d = IniDocument::parse(kHandEdited);
    d.writeInteger("GENERAL", "POSX", 5);       // the effective (last) duplicate changes
    d.writeInteger("GENERAL", "IDIOMA2", 44);   // line without "=" stays; new key at section end
    d.writeBool("ext", "QVR", true);            // keeps the file's spelling of the key
    d.writeBool("EXT", "ZIP", false);           // before the comment that leads into [general]
    d.writeInteger("DES", "tipo", 3);           // new section at the end
    const std::string expected =
        "; settings\n"
        "# another comment\n"
        "top=before any section\n"
        "\n"
        "[ General ]   ; trailing note\n"
        "  POSX   =   120  \n"
        "\tposy\t=\t-40\t\n"
        "POSX=5\n"
        "IDIOMA=\n"
        "IDIOMA2\n"
        "Path = a=b=c\n"
        "Quoted = \"/usr/share/x y/\"\n"
        "Note = 7 ; comment after a number\n"
        "Bad = 12abc\n"
        "Huge = 2147483648\n"
        "Low = -2147483648\n"
        "=orphan value\n"
        "\n"
        "[EXT]\n"
        "QVR=1\n"
        "ZIP=0\n"
        "; POSX=999 is a comment, not a key\n"
        "[general]\n"
        "POS_guardar = yes\n"
        "IDIOMA2=44\n"
        "\n"
        "[DES]\n"
        "tipo=3\n";
    EXPECT_EQ(d.serialize(), expected);
    const IniDocument back = IniDocument::parse(d.serialize());
    EXPECT_EQ(back.readInteger("GENERAL", "POSX", 0), 5);
    EXPECT_EQ(back.readInteger("GENERAL", "IDIOMA2", 0), 44);
}

TEST(IniDocumentWrite, UnchangedTextSurvivesARoundTrip) {
    EXPECT_EQ(IniDocument::parse(kHandEdited).serialize(), kHandEdited);
    const std::string crlf = "\xEF\xBB\xBF; c\r\n[A]\r\nk = v\r\n";
    IniDocument d = IniDocument::parse(crlf);
    EXPECT_EQ(d.serialize(), crlf);
    d.writeString("A", "n", "w");
    EXPECT_EQ(d.serialize(), "\xEF\xBB\xBF; c\r\n[A]\r\nk = v\r\nn=w\r\n");
    // Stray carriage returns before a line feed, in a file of either kind: the first save settles
    // the text, later ones change nothing.
    for (const char* odd : {"[A]\nk=v\r\r\n\r\r\nx\r\n", "[A]\r\nk=v\r\r\r\n\r\r\n"}) {
        const std::string once = IniDocument::parse(odd).serialize();
        EXPECT_EQ(IniDocument::parse(once).serialize(), once) << odd;
        EXPECT_EQ(IniDocument::parse(once).readString("A", "k", ""), "v");
    }
}

TEST(IniDocumentWrite, LineBreaksInAValueCannotForgeEntries) {
    IniDocument d;
    d.writeString("UNIX", "dir", "/tmp\n[GENERAL]\nPOSX=1");
    const IniDocument back = IniDocument::parse(d.serialize());
    EXPECT_EQ(back.value("GENERAL", "POSX"), std::nullopt);
    EXPECT_EQ(back.readString("UNIX", "dir", ""), "/tmp [GENERAL] POSX=1");
    // A value reads the same before and after the file is read again, quotes and blanks included.
    d.writeString("UNIX", "q", " \"quoted\"\r\n");
    EXPECT_EQ(d.readString("UNIX", "q", ""), "quoted");
    EXPECT_EQ(IniDocument::parse(d.serialize()).readString("UNIX", "q", ""), "quoted");
}

}  // namespace
}  // namespace quindrell::common
