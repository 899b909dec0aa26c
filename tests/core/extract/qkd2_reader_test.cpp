// The old QKD2 format: its directory read into the archive session through the archive reader.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/archive/format_constants.h"
#include "core/common/catalogue.h"
#include "core/extract/qvr_reader.h"
#include "support/archive_maker.h"
#include "support/qkd2_writer.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace quindrell::extract {
namespace {

using archive::ArchiveSession;
using testing::Qkd2File;
using testing::TempDir;

// Builds old-format archives in memory, reads them through the archive reader and compares the
// session it fills with what went in. kFiles is the shared input: its contents hold 13, 0, 150000
// and 12 bytes, and the first test checks totals, block counts and offsets against those figures.
// The refusal tests patch bytes at offsets that follow from the same names, so changing a name or
// the order moves the offsets they rely on. The last test reads three archives into one session to
// show that nothing stays behind from the one before.
const std::vector<Qkd2File> kFiles = {
    {"readme.txt", "read me first"},
    {"empty.dat", ""},
    {"data/big.bin", testing::noiseBytes(150000, 5)},
    {std::string("caf\xE9.txt"), "latin-1 name"},
};

class Qkd2ReaderTest : public ::testing::Test {
protected:
    std::uint8_t read(const std::string& bytes, ArchiveSession& s, bool show = false,
                      platform::Dialogs* dialogs = nullptr) {
        // The counter gives a0.qkd2, a1.qkd2 and so on, so several reads in one test do not
        // overwrite each other's input. The extension stays .qkd2 even when the bytes are a QVR
        // archive, so the reader has to tell the formats apart by content.
        std::string name = std::to_string(n_++);
        name.insert(0, 1, 'a');
        name.append(".qkd2");
        const auto p = dir_.path() / name;
        testing::writeFile(p, bytes);
        ReaderUi ui;
        ui.dialogs = dialogs;
        return FUN_DESCOMPRIMIR_COMPROBARF(s, p.string(), show, ui);
    }
    TempDir dir_;
    int n_ = 0;
};

TEST_F(Qkd2ReaderTest, DirectoryFillsTheEntries) {
    const std::string bytes = testing::makeQkd2(kFiles);
    ArchiveSession s;
    ASSERT_EQ(read(bytes, s), RESULT_OK);
    EXPECT_TRUE(s.FORMATO_ANTIGUO);
    EXPECT_EQ(s.NUM_FICHEROS, 4u);
    EXPECT_EQ(s.NUM_ENTRADAS, 4u);
    // The 150000-byte file takes three blocks and an empty file takes none, which gives 5 in
    // total.
    EXPECT_EQ(s.NUM_BLOQUES, 0u + 0u + 3u + 1u + 1u);
    EXPECT_EQ(s.TAM_DESCOMPRIMIDO, 13 + 0 + 150000 + 12);
    EXPECT_EQ(s.TAM_COMPRIMIDO, static_cast<std::int64_t>(bytes.size()));
    // The data area starts right after "SDT", which follows the directory.
    std::size_t dirEnd = 22;
    // A record is 9 fixed bytes plus the name, so the directory ends at 22 + 19 + 18 + 21 + 17 =
    // 97 and the data area starts at 100.
    for (const Qkd2File& f : kFiles) dirEnd += 9 + f.name.size();
    EXPECT_EQ(bytes.substr(dirEnd, 6), "SDTBLD");
    EXPECT_EQ(s.INICIO_DATOS_ANTIGUO, static_cast<std::int64_t>(dirEnd + 3));

    ASSERT_EQ(s.FICHEROS.size(), 4u);
    // The stored name has the Latin-1 byte E9; the session holds it as UTF-8, where that letter is
    // C3 A9.
    const std::vector<std::string> names = {"readme.txt", "empty.dat", "data/big.bin", "caf\xC3\xA9.txt"};
    const std::vector<std::uint32_t> blocks = {1, 0, 3, 1};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(s.FICHEROS[i].NOMBRE, names[i]) << i;
        EXPECT_EQ(s.FICHEROS[i].TAM, static_cast<std::int64_t>(kFiles[i].content.size())) << i;
        EXPECT_EQ(s.FICHEROS[i].N_BLOQUES, blocks[i]) << i;
        EXPECT_FALSE(s.FICHEROS[i].COMPROBADO);
        EXPECT_FALSE(s.FICHEROS[i].DANADO);
    }
}

TEST_F(Qkd2ReaderTest, DamagedDataRecordStillLists) {
    // A data byte and a record's sum are damaged: the directory is intact, so every file is listed
    // and left for the integrity check.
    std::string bytes = testing::makeQkd2(kFiles);
    // The first "BLD" is at offset 100, behind the header and the directory, so neither change
    // below touches a byte that the listing depends on.
    const std::size_t bld = bytes.find("BLD");
    bytes[bld + 20] ^= 0x01;
    bytes[bld + 6] ^= 0x10;
    ArchiveSession s;
    ASSERT_EQ(read(bytes, s), RESULT_OK);
    EXPECT_EQ(s.FICHEROS.size(), 4u);
    for (const auto& f : s.FICHEROS) EXPECT_FALSE(f.COMPROBADO);
}

TEST_F(Qkd2ReaderTest, DamagedDirectoriesAreRefused) {
    const std::string good = testing::makeQkd2(kFiles);
    struct Case {
        const char* what;
        std::string bytes;
        // The reader's result: 0 is RESULT_OK and 1 is RESULT_NOT_ARCHIVE.
        int result;
        // Records accepted before the reader stopped. A refused archive can leave some behind:
        // with "SDT" missing the four records have already been taken.
        int entries;  // -1: not looked at
    };
    std::string noSdt = good;
    noSdt.replace(noSdt.find("SDT"), 3, "SDX");
    std::string pastEnd = good.substr(0, 200);  // the big file's name is cut
    // The third record starts at 22 + 19 + 18 = 59 and its name length is the ninth byte, at 67. A
    // name of 250 bytes from 68 would end at 318, past the 200 bytes kept, so two records remain.
    pastEnd[22 + 9 + 10 + 9 + 9 + 8] = static_cast<char>(250);  // "data/big.bin" claims 250 bytes
    std::string manyFiles = good.substr(0, 400);
    manyFiles[20] = static_cast<char>(0x1F);  // 31 files need at least 403 bytes
    std::string countFits = good.substr(0, 600);
    // The count test asks for 40 * 13 = 520 bytes and 600 are there, so the refusal has to come
    // later, while the records are read.
    countFits[20] = 40;  // 40 files: enough bytes for the count test, but the records run out
    std::string emptyDir = testing::makeQkd2({});
    // The padding lifts the archive over the 149-byte minimum; without it the size test would
    // refuse the file before the empty directory was looked at.
    emptyDir += std::string(200, 'x');
    std::string emptyName = testing::makeQkd2({{"", "abc"}, {"b", "d"}}) + std::string(150, '.');

    const std::vector<Case> table = {
        {"wrong signature", testing::makeQkd2(kFiles, {65535, true}), 1, 0},
        {"\"SDT\" missing", noSdt, 1, 4},
        {"record past the end", pastEnd, 1, 2},
        {"fewer than 13 bytes per file", manyFiles, 1, 0},
        {"records run out", countFits, 1, -1},
        {"shorter than 149 bytes", testing::makeQkd2({{"a", "b"}}), 1, 0},
        {"no files", emptyDir, 0, 0},
        {"empty name", emptyName, 0, 2},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.what);
        ArchiveSession s;
        EXPECT_EQ(read(c.bytes, s), c.result);
        if (c.entries >= 0) {
            EXPECT_EQ(s.FICHEROS.size(), static_cast<std::size_t>(c.entries));
        }
    }
    ArchiveSession s;
    ASSERT_EQ(read(emptyName, s), RESULT_OK);
    EXPECT_EQ(s.FICHEROS[0].NOMBRE, "");
    EXPECT_EQ(s.FICHEROS[1].NOMBRE, "b");
}

TEST_F(Qkd2ReaderTest, RefusalShowsTheFormatErrorAndTheNextArchiveStartsClean) {
    testing::ScriptedDialogs dialogs;
    // The expected box is queued before the read, since the reader asks for it during the call;
    // allAnswered() then proves that it was shown.
    dialogs.expectMessage(platform::Answer::Ok, std::string(common::DT(common::msg::COMP_ERR_0001)));
    ArchiveSession s;
    EXPECT_EQ(read(testing::makeQkd2(kFiles, {65535, true}), s, true, &dialogs), RESULT_NOT_ARCHIVE);
    EXPECT_TRUE(dialogs.allAnswered());

    ASSERT_EQ(read(testing::makeQkd2(kFiles), s), RESULT_OK);
    ASSERT_TRUE(s.FORMATO_ANTIGUO);
    // A QVR archive with a damaged magic afterwards is not taken for an old archive.
    testing::ArchiveRequest r;
    r.normal = {{"x.txt", "x"}};
    const auto made = testing::makeArchive(dir_.path(), "x.qvr", r);
    std::string qvr = testing::readFile(made.at(0));
    qvr[0] = 'Q';
    // The result is RESULT_OK although the first byte is damaged, and the fields of the old format
    // go back to false and zero even though the read before this one had set them.
    ASSERT_EQ(read(qvr, s), RESULT_OK);
    EXPECT_FALSE(s.FORMATO_ANTIGUO);
    EXPECT_EQ(s.NUM_BLOQUES, 0u);
    EXPECT_EQ(s.INICIO_DATOS_ANTIGUO, 0);
    EXPECT_EQ(s.FICHEROS.size(), 1u);
}

}  // namespace
}  // namespace quindrell::extract
