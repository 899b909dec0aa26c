// Old-format extraction through the extraction job: selection and skipping, empty files, damaged
// records, the overwrite question (No skips), the failure protocol, its texts in each language.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/common/catalogue.h"
#include "core/extract/extraction_job.h"
#include "extract_helpers.h"
#include "support/archive_maker.h"
#include "support/qkd2_writer.h"
#include "support/scripted_dialogs.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace quindrell::testing {
namespace {

namespace fs = std::filesystem;
using extract::ExtractionState;
using platform::Answer;

std::unique_ptr<archive::ArchiveSession> openQkd2(const fs::path& path, const std::vector<std::uint32_t>& sel) {
    auto s = std::make_unique<archive::ArchiveSession>();
    EXPECT_EQ(extract::FUN_DESCOMPRIMIR_COMPROBARF(*s, path.string(), false), 0);
    EXPECT_TRUE(s->FORMATO_ANTIGUO);
    selectValues(*s, sel);
    return s;
}

const std::vector<Qkd2File> kFiles = {{"one.txt", std::string(150000, '1')},
                                      {"empty", ""},
                                      {"sub\\two.bin", noiseBytes(70000, 3)},
                                      {"three", "3"}};

TEST(Qkd2Extraction, ExtractsTheSelectionAndSkipsTheRest) {
    TempDir dir;
    writeFile(dir / "old.QKD2", makeQkd2(kFiles, {.blockSize = 60000}));
    auto s = openQkd2(dir / "old.QKD2", {0, 1, 2, 3});
    ScriptedDialogs dialogs;
    const JobRun r = runExtraction(*s, dir / "all", dialogs);
    ASSERT_EQ(r.result.state, ExtractionState::Finished) << joined(r.log);
    EXPECT_EQ(r.result.filesWritten, 4u);
    EXPECT_EQ(readFile(dir / "all" / "one.txt"), kFiles[0].content);
    EXPECT_EQ(readFile(dir / "all" / "empty"), "");
    EXPECT_TRUE(readFile(dir / "all" / "sub" / "two.bin") == kFiles[2].content);
    EXPECT_EQ(readFile(dir / "all" / "three"), "3");
    EXPECT_EQ(r.log.front(), "Iniciando Descompresión...");
    EXPECT_EQ(r.log.back(), "Descompresión terminada");

    // Only the third file: one skip line for each file before it, the worker ends after its "FDA".
    auto s2 = openQkd2(dir / "old.QKD2", {2});
    ScriptedDialogs d2;
    const JobRun r2 = runExtraction(*s2, dir / "one", d2);
    ASSERT_EQ(r2.result.state, ExtractionState::Finished);
    EXPECT_EQ(r2.log, (std::vector<std::string>{"Iniciando Descompresión...", " -Saltando fichero (one.txt)...",
                                                " -Saltando fichero (empty)...", "Descompresión terminada"}));
    EXPECT_FALSE(fs::exists(dir / "one" / "one.txt"));
    EXPECT_FALSE(fs::exists(dir / "one" / "three"));
    EXPECT_TRUE(readFile(dir / "one" / "sub" / "two.bin") == kFiles[2].content);
}

TEST(Qkd2Extraction, DamagedRecordsAreLoggedAndWrittenAnyway) {
    TempDir dir;
    std::string bytes = makeQkd2({{"a", "abcdef"}, {"b", "ghij"}, {"pad", std::string(200, 'p')}});
    // The data of "b" starts with its "BLD" record: change one data byte (error 3), and put an
    // unknown tag in front of "a"'s record (error 4).
    const std::size_t bData = bytes.find("ghij");
    bytes[bData] = 'G';
    const std::size_t aTag = bytes.find("BLD");
    bytes.replace(aTag, 3, "XYZ");
    writeFile(dir / "d.QKD2", bytes);
    auto s = openQkd2(dir / "d.QKD2", {0, 1});  // archives under 149 bytes are refused: "pad"
    ScriptedDialogs dialogs;
    const JobRun r = runExtraction(*s, dir / "out", dialogs);
    ASSERT_EQ(r.result.state, ExtractionState::Finished);
    EXPECT_EQ(r.result.damagedRecords, 2u);
    EXPECT_TRUE(logHas(r.log, "F(a): ERROR 4: \"Bloque Posiblemente Dañado!\"")) << joined(r.log);
    EXPECT_TRUE(logHas(r.log, "F(b): ERROR 3: \"Error de CRC, Bloque Corrupto\""));
    EXPECT_EQ(readFile(dir / "out" / "a"), "abcdef");
    EXPECT_EQ(readFile(dir / "out" / "b"), "Ghij");

    // A truncated archive: error 2, what came is written, the worker ends.
    const std::string whole = makeQkd2({{"t", std::string(1000, 't')}});
    writeFile(dir / "t.QKD2", whole.substr(0, whole.size() - 500));
    auto s2 = openQkd2(dir / "t.QKD2", {0});
    ScriptedDialogs d2;
    const JobRun r2 = runExtraction(*s2, dir / "trunc", d2);
    EXPECT_EQ(r2.result.state, ExtractionState::Finished);
    EXPECT_TRUE(logHas(r2.log, "F(t): ERROR 2: \"No hay datos, Fichero incompleto!\"")) << joined(r2.log);
    EXPECT_EQ(readFile(dir / "trunc" / "t"), std::string(1000 - (500 - 6), 't')  /* "FDA" and "EOF" were cut too */);
}

TEST(Qkd2Extraction, OverwriteNoSkipsTheFileAndYesToAllStopsAsking) {
    TempDir dir;
    writeFile(dir / "o.QKD2", makeQkd2(kFiles));
    const fs::path out = dir / "out";
    fs::create_directories(out / "sub");
    for (const char* n : {"one.txt", "empty", "sub/two.bin", "three"}) writeFile(out / n, "old");
    auto s = openQkd2(dir / "o.QKD2", {0, 1, 2, 3});
    ScriptedDialogs dialogs;
    dialogs.expectMessage(Answer::No, "El fichero \"" + out.string() + "/one.txt\" ya existe. ");
    dialogs.expectMessage(Answer::Yes, "/empty\" ya existe. ");
    dialogs.expectMessage(Answer::YesToAll, "two.bin\" ya existe. ");
    const JobRun r = runExtraction(*s, out, dialogs);
    ASSERT_EQ(r.result.state, ExtractionState::Finished);
    EXPECT_TRUE(dialogs.allAnswered());
    EXPECT_EQ(dialogs.asked().size(), 3u);  // none for "three" after Yes to all
    EXPECT_EQ(readFile(out / "one.txt"), "old");
    EXPECT_TRUE(logHas(r.log, "No reemplazado: \"" + out.string() + "/one.txt\" ya existe")) << joined(r.log);
    EXPECT_EQ(readFile(out / "empty"), "");
    EXPECT_TRUE(readFile(out / "sub" / "two.bin") == kFiles[2].content);
    EXPECT_EQ(readFile(out / "three"), "3");
}

TEST(Qkd2Extraction, FailureRetriesThenCancelsOnlyAfterTheSecondQuestion) {
    TempDir dir;
    writeFile(dir / "f.QKD2", makeQkd2({{"x", "x"}, {"y", std::string(200, 'y')}}));
    const fs::path out = dir / "out";
    fs::create_directories(out / "x");  // a folder where the file must be created
    auto s = openQkd2(dir / "f.QKD2", {0, 1});
    ScriptedDialogs dialogs;
    dialogs.expectMessage(Answer::Retry, "/x\" no puede ser creado.");
    dialogs.expectMessage(Answer::Abort, "/x\" no puede ser creado.");
    dialogs.expectMessage(Answer::No, "¿Desea Cancelar el proceso de Descompresión?");
    dialogs.expectMessage(Answer::Abort, "/x\" no puede ser creado.");
    dialogs.expectMessage(Answer::Yes, "¿Desea Cancelar el proceso de Descompresión?");
    const JobRun r = runExtraction(*s, out, dialogs);
    EXPECT_TRUE(dialogs.allAnswered());
    EXPECT_EQ(r.result.state, ExtractionState::Cancelled);
    EXPECT_TRUE(logHas(r.log, "Info: Proceso cancelado por usuario."));
    EXPECT_FALSE(fs::exists(out / "y"));
}

// A disk that fills up inside a file that replaces an older one: Abort, then Yes to cancel; the file
// cut short is taken away and logged, the older file stays as it was.
TEST(Qkd2Extraction, FullDiskKeepsTheOlderFileAndLogsTheCutOne) {
    TempDir dir;
    const std::string big = noiseBytes(3'000'000, 9);
    writeFile(dir / "f.QKD2", makeQkd2({{"a.txt", "a"}, {"big.bin", big}}));
    SmallDisk disk(dir / "disk", 2048);
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    const fs::path out = disk.path() / "out";
    const std::string old = noiseBytes(1'000'000, 10);
    writeFile(out / "big.bin", old);
    auto s = openQkd2(dir / "f.QKD2", {0, 1});
    ScriptedDialogs dialogs;
    dialogs.expectMessage(Answer::Yes, "big.bin\" ya existe.");
    dialogs.expectMessage(Answer::Abort, "No hay espacio suficiente en el disco");
    dialogs.expectMessage(Answer::Yes, "¿Desea Cancelar el proceso de Descompresión?");
    const JobRun r = runExtraction(*s, out, dialogs);
    EXPECT_TRUE(dialogs.allAnswered());
    EXPECT_EQ(r.result.state, ExtractionState::Cancelled);
    EXPECT_EQ(r.result.filesFailed, 1u);
    EXPECT_TRUE(logHas(r.log, "No extraído: \"" + (out / "big.bin").string() +
                                  "\": no queda espacio en el disco; lo que se escribió de él se ha eliminado"))
        << joined(r.log);
    EXPECT_EQ(filesUnder(out), (std::map<std::string, std::string>{{"a.txt", "a"}, {"big.bin", old}}));
}

TEST(Qkd2Extraction, MissingArchiveLogsTheOpenError) {
    TempDir dir;
    writeFile(dir / "m.QKD2", makeQkd2({{"x", std::string(200, 'x')}}));
    auto s = openQkd2(dir / "m.QKD2", {0});
    fs::remove(dir / "m.QKD2");
    ScriptedDialogs dialogs;
    const JobRun r = runExtraction(*s, dir / "out", dialogs);
    EXPECT_EQ(r.result.state, ExtractionState::Failed);
    EXPECT_EQ(r.log.back(), "Error: Error al intentar acceder al archivo para descomprimir.");
}

// An old archive that ends before its directory says, or whose file runs past its size, never
// finishes as a whole extraction: the file cut short or too long and those never reached are
// logged by name and counted.
TEST(Qkd2Extraction, ArchiveEndingEarlyReportsTheFilesNotWhole) {
    TempDir dir;
    const std::string whole = makeQkd2(kFiles, {.blockSize = 60000});
    const struct {
        const char* label;
        std::string bytes;
        std::vector<std::string> lines;
        std::vector<std::uint32_t> selection = {0, 1, 3};
    } cases[] = {
        // Cut in the middle of "one.txt"'s second record: it is short, the others never come.
        {"truncated", whole.substr(0, whole.find("SDT") + 3 + 9 + 60000 + 9 + 1000),
         {"Incompleto: \"one.txt\": el archivo contiene 61.000 de sus 150.000 bytes",
          "No alcanzado: \"empty\" (el archivo termina antes de sus datos)",
          "No alcanzado: \"three\" (el archivo termina antes de sus datos)"}},
        // The directory's block counts add up to one record only: reading stops after the second.
        {"block count", [&] {
             std::string b = whole;
             for (std::size_t at = 22, i = 0; i < kFiles.size(); ++i) {
                 const std::uint32_t count = i == 0 ? 1 : 0;
                 for (int k = 0; k < 4; ++k) b[at + 4 + k] = static_cast<char>(count >> (8 * k));
                 at += 9 + kFiles[i].name.size();
             }
             return b;
         }(),
         {"Incompleto: \"one.txt\": el archivo contiene 120.000 de sus 150.000 bytes",
          "No alcanzado: \"empty\" (el archivo termina antes de sus datos)",
          "No alcanzado: \"three\" (el archivo termina antes de sus datos)"}},
        // The end mark of "sub\two.bin" is missing: the record of "three" goes into it, and
        // "three" gets nothing.
        {"end mark", [&] {
             std::string b = whole;
             const std::size_t start = b.find("SDT") + 3;
             const std::size_t twoEnd = start + (3 * 9 + 150000) + 3 + 3 + (2 * 9 + 70000);
             EXPECT_EQ(b.substr(twoEnd, 3), "FDA");
             return b.erase(twoEnd, 3);
         }(),
         {"Más largo de lo registrado: \"sub\\two.bin\": el archivo dio 70.001 bytes para sus 70.000 (falta la marca de su final)",
          "Incompleto: \"three\": el archivo contiene 0 de sus 1 bytes"},
         {0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        writeFile(dir / "cut.QKD2", c.bytes);
        auto s = openQkd2(dir / "cut.QKD2", c.selection);
        ScriptedDialogs dialogs;
        const JobRun r = runExtraction(*s, dir / c.label, dialogs);
        EXPECT_EQ(r.result.state, ExtractionState::Finished);
        EXPECT_EQ(r.result.filesIncomplete, c.lines.size()) << joined(r.log);
        EXPECT_FALSE(extract::extractedWhole(r.result));
        for (const std::string& line : c.lines) EXPECT_TRUE(logHas(r.log, line)) << line << "\n" << joined(r.log);
    }
}

// The worker's lines and questions in each language: the skip line, a damaged record, the
// overwrite question and the line of a file not replaced.
TEST(Qkd2Extraction, LinesAndQuestionsInEachLanguage) {
    TempDir dir;
    std::string bytes = makeQkd2({{"a", "abcdef"}, {"b", "ghij"}, {"pad", std::string(200, 'p')}});
    bytes[bytes.find("ghij")] = 'G';
    writeFile(dir / "l.QKD2", bytes);
    const fs::path out = dir / "out";
    const std::string b = "\"" + (out / "b").string() + "\"";
    const struct {
        std::uint16_t lang;
        std::string skip, damaged, question, notReplaced;
    } cases[] = {
        {common::LANG_ESP, " -Saltando fichero (a)...", "F(b): ERROR 3: \"Error de CRC, Bloque Corrupto\"",
         "El fichero " + b + " ya existe. ", "No reemplazado: " + b + " ya existe"},
        {common::LANG_ENG, " -Skipping file (a)...", "F(b): ERROR 3: \"CRC error, corrupt block\"",
         "The file " + b + " already exists. ", "Not replaced: " + b + " already exists"},
        {common::LANG_JAP, " -ファイルをスキップしています (a)...", "F(b): エラー 3: \"CRC エラー、ブロックが破損しています\"",
         "ファイル " + b + " はすでに存在します。", "置き換えませんでした: " + b + " はすでに存在します"},
        {common::LANG_GAL, " -Saltando ficheiro (a)...", "F(b): ERRO 3: \"Erro de CRC, bloque corrupto\"",
         "O ficheiro " + b + " xa existe. ", "Non substituído: " + b + " xa existe"},
    };
    common::IDI_CARGAR();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        ASSERT_TRUE(common::IDI_CAMBIA(c.lang));
        fs::remove_all(out);
        writeFile(out / "b", "old");
        auto s = openQkd2(dir / "l.QKD2", {1});
        ScriptedDialogs dialogs;
        dialogs.expectMessage(Answer::No);
        const JobRun r = runExtraction(*s, out, dialogs);
        ASSERT_EQ(dialogs.asked().size(), 1u);
        EXPECT_EQ(dialogs.asked()[0].text, c.question);
        EXPECT_TRUE(logHas(r.log, c.skip)) << joined(r.log);
        EXPECT_TRUE(logHas(r.log, c.damaged)) << joined(r.log);
        EXPECT_TRUE(logHas(r.log, c.notReplaced)) << joined(r.log);
        EXPECT_EQ(readFile(out / "b"), "old");
    }
    common::IDI_CAMBIA(common::LANG_ESP);
}

}  // namespace
}  // namespace quindrell::testing
