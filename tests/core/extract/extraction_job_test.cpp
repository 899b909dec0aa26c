// Extraction job: round trips through the creation engine, damaged and undecodable blocks, names
// that must not be extracted, the questions of the job, pause and cancel.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "core/archive/qvr_file_table.h"
#include "core/common/general.h"
#include "core/extract/extraction_job.h"
#include "core/extract/qvr_reader.h"
#include "extract_helpers.h"
#include "support/archive_maker.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace quindrell::testing {
namespace {

namespace fs = std::filesystem;
using extract::ExtractionError;
using extract::ExtractionState;
using platform::Answer;

std::map<std::string, std::string> treeOf(const fs::path& root);

// Every file of `files` has exactly its content under `root`, and nothing else is there.
void expectTree(const fs::path& root, const std::vector<SourceFile>& files) {
    std::size_t regular = 0;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) ++regular;
    EXPECT_EQ(regular, files.size());
    for (const SourceFile& f : files) {
        ASSERT_TRUE(fs::is_regular_file(root / f.name)) << f.name;
        EXPECT_TRUE(readFile(root / f.name) == f.content) << f.name;
    }
}

TEST(ExtractionJob, RoundTripOfNormalProtectedAndInvisibleFilesIsByteIdentical) {
    TempDir dir;
    ArchiveRequest req;
    req.normal = {{"empty.txt", ""},
                  {"exact/65535.bin", noiseBytes(65535, 1)},
                  {"exact/131070.bin", noiseBytes(131070, 2)},
                  {"dir with space/naïve café.txt", std::string(200000, 'a') + "tail"},
                  {"日本語/ファイル名.bin", noiseBytes(70000, 3)}};
    req.protectedFiles = {{"secret/p1.bin", noiseBytes(100000, 4)}, {"p-empty", ""}};
    req.invisible = {{"hidden/i1.txt", std::string(65534, 'z')}, {"i2.bin", noiseBytes(65536, 5)}};
    req.pass1 = "correct horse";
    req.pass2 = "second phrase";
    const auto paths = makeArchive(dir.path(), "mix.qvr", req);
    ASSERT_EQ(paths.size(), 1u);

    auto s = openArchive(paths[0], req.pass1, req.pass2);
    ASSERT_TRUE(s->QVR.CONTRASENA_OK);
    ASSERT_TRUE(s->QVR.OCULTOS_HALLADOS);
    selectEverything(*s);
    ASSERT_EQ(s->FICHEROS_SELECCIONADOS_NUM, 9);

    for (unsigned workers : {1u, 7u, 32u}) {
        SCOPED_TRACE(workers);
        const fs::path out = dir / ("out" + std::to_string(workers));
        ScriptedDialogs dialogs;
        const JobRun r = runExtraction(*s, out, dialogs, req.pass2, workers);
        EXPECT_EQ(r.result.state, ExtractionState::Finished) << joined(r.log);
        EXPECT_EQ(r.result.filesWritten, 9u);
        EXPECT_EQ(r.result.damagedBlocks, 0u);
        EXPECT_EQ(r.log.front(), "Iniciando Descompresión...");
        EXPECT_EQ(r.log.back(), "Descompresión Finalizada.");
        EXPECT_EQ(r.log.size(), 2u) << joined(r.log);
        EXPECT_EQ(r.last.totalPercent, 100);
        EXPECT_EQ(r.last.bytesRemaining, 0);
        std::vector<SourceFile> all = req.normal;
        all.insert(all.end(), req.protectedFiles.begin(), req.protectedFiles.end());
        all.insert(all.end(), req.invisible.begin(), req.invisible.end());
        expectTree(out, all);
    }
    // The blocks read are proven intact in the session's table.
    for (const auto& b : s->QVR.TABLA_BLOQUES) EXPECT_FALSE(b.DANADO);
}

TEST(ExtractionJob, VolumeSetWithAFileAcrossThreeVolumesComesBackWhole) {
    TempDir dir;
    ArchiveRequest req;
    req.normal = {{"a.bin", noiseBytes(30000, 7)}, {"big/across.bin", noiseBytes(400000, 8)}, {"z.txt", "last"}};
    req.volumeLimit = 150000;
    const auto paths = makeArchive(dir.path(), "set.qvr", req);
    ASSERT_GE(paths.size(), 3u);

    auto s = openArchive(paths[0]);
    ASSERT_EQ(s->FICHEROS_SELECCIONADOS_MULTIPARTES_NUM, 3);
    const auto& across = s->FICHEROS_SELECCIONADOS_MULTIPARTES[1];
    ASSERT_GE(across.N_PARTES, 2u);  // three volumes or more
    selectEverything(*s);
    ScriptedDialogs dialogs;
    const JobRun r = runExtraction(*s, dir / "out", dialogs, {}, 5);
    ASSERT_EQ(r.result.state, ExtractionState::Finished) << joined(r.log);
    expectTree(dir / "out", req.normal);
    // diff as an outside oracle over the source tree the archive was made from.
    fs::path source;
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("src-", 0) == 0) source = e.path() / "n";
    int status = -1;
    const std::string diff = runCommand("diff -r '" + source.string() + "' '" + (dir / "out").string() + "'", &status);
    EXPECT_EQ(status, 0) << diff;

    // Only the split file: volumes are opened in order and every piece lands in one file.
    selectValues(*s, {1});
    ScriptedDialogs d2;
    const JobRun r2 = runExtraction(*s, dir / "one", d2);
    ASSERT_EQ(r2.result.state, ExtractionState::Finished);
    expectTree(dir / "one", {req.normal[1]});
}

// Volume 2 was skipped when the set was opened: the piece in volume 3 is an incomplete entry of
// its own that starts at its piece's offset in the file. Its blocks have the sizes they have
// there; the 3,395-byte last block is written as it is, not taken for a damaged one.
TEST(ExtractionJob, PieceOfASetWithAVolumeSkippedStartsAtItsOffsetInTheFile) {
    TempDir dir;
    ArchiveRequest req;
    const std::string content = noiseBytes(200000, 13);  // blocks of 65,535 x 3 and 3,395
    req.normal = {{"big.bin", content}};
    req.volumeLimit = 100000;
    const auto paths = makeArchive(dir.path(), "skip.qvr", req);
    ASSERT_EQ(paths.size(), 3u);

    archive::ArchiveSession s;
    ASSERT_EQ(extract::FUN_DESCOMPRIMIR_COMPROBARF(s, paths[0].string(), false), 0);
    ASSERT_EQ(extract::FUN_DESCOMPRIMIR_COMPROBARF_MULTI(s, paths[2].string(), false), 0);  // 2 skipped
    extract::buildSetFileList(s);
    ASSERT_EQ(s.FICHEROS_SELECCIONADOS_MULTIPARTES.size(), 2u);
    const archive::Tfichero& piece = s.FICHEROS_SELECCIONADOS_MULTIPARTES[1];
    ASSERT_TRUE(piece.INCOMPLETO);
    ASSERT_EQ(piece.TIPO_PARTIDO, archive::kSplitBegan);
    ASSERT_GT(piece.INICIO, 0u);
    ASSERT_EQ((content.size() - piece.INICIO) % 65535, 3395u);
    selectValues(s, {1});

    ScriptedDialogs dialogs;
    const JobRun r = runExtraction(s, dir / "out", dialogs);
    EXPECT_EQ(r.result.state, ExtractionState::Finished) << joined(r.log);
    EXPECT_EQ(r.result.damagedBlocks, 0u);
    EXPECT_EQ(r.result.undecodableBlocks, 0u);
    // Written as far as it goes, and reported: its beginning lies in the volume not read.
    EXPECT_EQ(r.result.filesIncomplete, 1u);
    EXPECT_FALSE(extract::extractedWhole(r.result));
    ASSERT_EQ(r.log.size(), 3u) << joined(r.log);
    EXPECT_EQ(r.log[1], "Incompleto: \"big.bin\": los volúmenes leídos contienen " +
                            common::INTTOSTRC(static_cast<std::int64_t>(content.size() - piece.INICIO)) +
                            " de sus 200.000 bytes");
    EXPECT_TRUE(readFile(dir / "out" / "big.bin") == content.substr(piece.INICIO));
}

TEST(ExtractionJob, SelectionOfLaterEntriesWritesEachBlockToItsOwnFile) {
    TempDir dir;
    ArchiveRequest req;
    for (int i = 0; i < 6; ++i) req.normal.push_back({"f" + std::to_string(i), noiseBytes(70000 + i, 20 + i)});
    const auto paths = makeArchive(dir.path(), "a.qvr", req);
    auto s = openArchive(paths[0]);
    selectValues(*s, {1, 4});
    ScriptedDialogs dialogs;
    const JobRun r = runExtraction(*s, dir / "out", dialogs, {}, 3);
    ASSERT_EQ(r.result.state, ExtractionState::Finished);
    expectTree(dir / "out", {req.normal[1], req.normal[4]});
}

TEST(ExtractionJob, DamagedBlocksAreZeroFilledNeverPastTheFileSizeAndLogged) {
    TempDir dir;
    ArchiveRequest req;
    const std::string content = noiseBytes(200000, 9);  // blocks of 65,535 x 3 and 3,395
    req.normal = {{"big.bin", content}, {"other.txt", "intact"}};
    const auto paths = makeArchive(dir.path(), "d.qvr", req);
    auto s = openArchive(paths[0]);
    ASSERT_EQ(s->QVR.TABLA_BLOQUES.size(), 5u);
    flipByte(paths[0], static_cast<std::uint64_t>(s->QVR.TABLA_BLOQUES[1].POSICION) + 3);  // middle block
    flipByte(paths[0], static_cast<std::uint64_t>(s->QVR.TABLA_BLOQUES[3].POSICION) + 1);  // last block
    selectEverything(*s);
    ScriptedDialogs dialogs;
    const JobRun r = runExtraction(*s, dir / "out", dialogs);
    ASSERT_EQ(r.result.state, ExtractionState::Finished);
    EXPECT_EQ(r.result.damagedBlocks, 2u);
    EXPECT_TRUE(r.last.damagedBlocks);
    EXPECT_TRUE(logHas(r.log, "ERR.: Bloque 1 dañado [big.bin]. Relleno de datos.")) << joined(r.log);
    EXPECT_TRUE(logHas(r.log, "ERR.: Bloque 3 dañado [big.bin]. Relleno de datos."));

    std::string expected = content;
    std::fill_n(expected.begin() + 65535, 65535, '\0');
    std::fill(expected.begin() + 3 * 65535, expected.end(), '\0');
    const std::string got = readFile(dir / "out" / "big.bin");
    EXPECT_EQ(got.size(), content.size());
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(readFile(dir / "out" / "other.txt"), "intact");
    EXPECT_FALSE(s->QVR.TABLA_BLOQUES[0].DANADO);
    EXPECT_TRUE(s->QVR.TABLA_BLOQUES[1].DANADO);
    EXPECT_TRUE(s->QVR.TABLA_BLOQUES[3].DANADO);
    EXPECT_FALSE(s->QVR.TABLA_BLOQUES[4].DANADO);
}

// Files of more blocks than a small file has are written at their place as their blocks are decoded,
// several of them at once, while the job thread still takes every block in order: damage comes out
// zero-filled and logged in block order, whatever the number of workers.
TEST(ExtractionJob, LargeFilesWrittenSideBySideComeBackWholeWithTheirDamageInOrder) {
    TempDir dir;
    ArchiveRequest req;
    for (int i = 0; i < 6; ++i)
        req.normal.push_back({"l/f" + std::to_string(i), noiseBytes(1100000 + 70001 * i, 300 + i)});  // 17 to 23 blocks
    req.normal.push_back({"l/small", "small"});
    const auto paths = makeArchive(dir.path(), "l.qvr", req);
    auto s = openArchive(paths[0]);
    std::map<std::string, const archive::Tfichero*> byName;
    for (const auto& f : s->FICHEROS) byName[f.NOMBRE] = &f;
    const std::uint32_t middle = byName.at("l/f2")->PRIMER_BLOQUE + 7;
    const std::uint32_t last = byName.at("l/f4")->PRIMER_BLOQUE + byName.at("l/f4")->N_BLOQUES - 1;
    flipByte(paths[0], static_cast<std::uint64_t>(s->QVR.TABLA_BLOQUES[middle].POSICION) + 3);
    flipByte(paths[0], static_cast<std::uint64_t>(s->QVR.TABLA_BLOQUES[last].POSICION) + 1);
    std::vector<SourceFile> expected = req.normal;
    std::fill_n(expected[2].content.begin() + 7 * 65535, 65535, '\0');
    std::fill(expected[4].content.begin() + (byName.at("l/f4")->N_BLOQUES - 1) * 65535, expected[4].content.end(), '\0');
    const std::string firstLine = "ERR.: Bloque " + common::INTTOSTRC(middle) + " dañado [l/f2]. Relleno de datos.";
    const std::string secondLine = "ERR.: Bloque " + common::INTTOSTRC(last) + " dañado [l/f4]. Relleno de datos.";
    for (unsigned workers : {8u, 2u, 1u}) {
        SCOPED_TRACE(workers);
        selectEverything(*s);
        ScriptedDialogs dialogs;
        const fs::path out = dir / ("out" + std::to_string(workers));
        const JobRun r = runExtraction(*s, out, dialogs, {}, workers);
        ASSERT_EQ(r.result.state, ExtractionState::Finished) << joined(r.log);
        EXPECT_EQ(r.result.filesWritten, 7u);
        EXPECT_EQ(r.result.damagedBlocks, 2u);
        expectTree(out, expected);
        const auto at = [&](const std::string& line) { return std::find(r.log.begin(), r.log.end(), line) - r.log.begin(); };
        EXPECT_LT(at(firstLine), at(secondLine)) << joined(r.log);
        EXPECT_LT(at(secondLine), at("Descompresión Finalizada."));
        EXPECT_EQ(r.log.back(), "Descompresión Finalizada.");
        for (std::uint32_t b = 0; b < s->QVR.TABLA_BLOQUES.size(); ++b)
            EXPECT_EQ(s->QVR.TABLA_BLOQUES[b].DANADO, b == middle || b == last) << b;
    }
}

TEST(ExtractionJob, BlocksThatMatchTheirDigestButDoNotDecipherAreErrorsNotHangs) {
    TempDir dir;
    ArchiveRequest req;
    req.normal = {{"n.txt", "plain"}};
    req.invisible = {{"inv.bin", noiseBytes(100000, 11)}};
    req.pass2 = "right phrase";
    const auto paths = makeArchive(dir.path(), "w.qvr", req);
    auto s = openArchive(paths[0], {}, req.pass2);
    selectEverything(*s);
    ScriptedDialogs dialogs;
    // The invisible entries were revealed with the right phrase; the job gets a wrong one.
    const JobRun r = runExtraction(*s, dir / "out", dialogs, "wrong phrase");
    ASSERT_EQ(r.result.state, ExtractionState::Finished);
    EXPECT_EQ(r.result.undecodableBlocks, 2u);
    EXPECT_EQ(r.result.damagedBlocks, 0u);
    EXPECT_EQ(fs::file_size(dir / "out" / "inv.bin"), 100000u);
    EXPECT_EQ(readFile(dir / "out" / "inv.bin"), std::string(100000, '\0'));
    EXPECT_TRUE(logHas(r.log, "ERR.: Bloque 1 dañado [inv.bin]. Relleno de datos.")) << joined(r.log);
    EXPECT_EQ(readFile(dir / "out" / "n.txt"), "plain");
    for (const auto& b : s->QVR.TABLA_BLOQUES) EXPECT_FALSE(b.DANADO);  // the stored bytes are intact
}

TEST(ExtractionJob, EntriesWithoutAKnownNameAreNeverExtracted) {
    TempDir dir;
    ArchiveRequest req;
    req.normal = {{"visible.txt", "v"}};
    req.protectedFiles = {{"p.txt", "protected"}};
    req.pass1 = "phrase";
    const auto paths = makeArchive(dir.path(), "p.qvr", req);
    auto s = openArchive(paths[0]);  // no pass phrase proven: the protected name stays "*ENC*"
    selectEverything(*s);
    ASSERT_EQ(s->FICHEROS_SELECCIONADOS_NUM, 2);
    ScriptedDialogs dialogs;
    const JobRun r = runExtraction(*s, dir / "out", dialogs);
    EXPECT_EQ(r.result.state, ExtractionState::Finished);
    EXPECT_EQ(r.result.filesWritten, 1u);
    EXPECT_EQ(r.result.filesSkipped, 1u);
    expectTree(dir / "out", {{"visible.txt", "v"}});

    // An unprotected entry whose name could not be inflated carries the placeholder.
    auto s2 = openArchive(paths[0]);
    s2->FICHEROS[0].NOMBRE = "ERROR";
    s2->FICHEROS[0].DANADO = true;
    selectValues(*s2, {0});
    ScriptedDialogs d2;
    const JobRun r2 = runExtraction(*s2, dir / "out2", d2);
    EXPECT_EQ(r2.result.filesWritten, 0u);
    EXPECT_FALSE(fs::exists(dir / "out2" / "ERROR"));
}

// An entry whose block range the reader cut to nothing (first block past the table) is counted
// as skipped and logged instead of vanishing from a job that reports everything written.
TEST(ExtractionJob, EntryWithoutBlocksIsLoggedAndCountedAsSkipped) {
    TempDir dir;
    ArchiveRequest req;
    req.normal = {{"a.txt", "first"}, {"gone.bin", noiseBytes(70000, 17)}, {"c.txt", "last"}};
    const auto paths = makeArchive(dir.path(), "nb.qvr", req);
    auto s = openArchive(paths[0]);
    ASSERT_EQ(s->FICHEROS.size(), 3u);
    ASSERT_EQ(s->FICHEROS[1].NOMBRE, "gone.bin");
    s->FICHEROS[1].N_BLOQUES = 0;
    s->FICHEROS[1].DANADO = true;
    selectEverything(*s);
    ScriptedDialogs dialogs;
    const JobRun r = runExtraction(*s, dir / "out", dialogs);
    EXPECT_EQ(r.result.state, ExtractionState::Finished) << joined(r.log);
    EXPECT_EQ(r.result.filesWritten, 2u);
    EXPECT_EQ(r.result.filesSkipped, 1u);
    EXPECT_TRUE(logHas(r.log, "Rechazado: \"gone.bin\" (entrada dañada: ninguno de sus bloques está en la tabla de bloques)"))
        << joined(r.log);
    expectTree(dir / "out", {req.normal[0], req.normal[2]});
}

TEST(ExtractionJob, HostileNamesCreateNothingOutsideTheDestinationAndAreLogged) {
    TempDir dir;
    ArchiveRequest req;
    for (int i = 0; i < 6; ++i) req.normal.push_back({"f" + std::to_string(i), "content " + std::to_string(i)});
    const auto paths = makeArchive(dir.path(), "h.qvr", req);
    auto s = openArchive(paths[0]);
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    const fs::path dest = dir / "sandbox" / "dest";
    fs::create_directories(dest);
    fs::create_symlink(outside, dest / "link");              // a folder link leading out
    fs::create_symlink(outside / "victim", dest / "leaf");   // a file link leading out
    const std::vector<std::string> hostile = {"../../x", "..\\..\\y", (outside / "abs").string(), "a//b", "link/z", "leaf"};
    for (std::size_t i = 0; i < hostile.size(); ++i) s->FICHEROS[i].NOMBRE = hostile[i];
    selectEverything(*s);
    ScriptedDialogs dialogs;
    const JobRun r = runExtraction(*s, dest, dialogs);
    EXPECT_EQ(r.result.state, ExtractionState::Finished) << joined(r.log);
    EXPECT_EQ(r.result.filesWritten, 0u);
    EXPECT_EQ(r.result.filesSkipped, hostile.size());
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists(dir / "x"));
    EXPECT_FALSE(fs::exists(dir / "sandbox" / "x"));
    EXPECT_FALSE(fs::exists(dir / "y"));
    std::size_t refusals = 0;
    for (const auto& l : r.log) refusals += l.rfind("Rechazado: ", 0) == 0;
    EXPECT_EQ(refusals, hostile.size()) << joined(r.log);
    EXPECT_TRUE(fs::is_symlink(dest / "leaf"));
}

TEST(ExtractionJob, OverwriteQuestionYesNoSaveAsAndYesToAll) {
    TempDir dir;
    ArchiveRequest req;
    req.normal = {{"a", "new a"}, {"b", "new b"}, {"c", "new c"}, {"d", "new d"}};
    const auto paths = makeArchive(dir.path(), "o.qvr", req);
    auto s = openArchive(paths[0]);
    const fs::path out = dir / "out";
    fs::create_directories(out);
    for (const char* n : {"a", "b", "c", "d"}) writeFile(out / n, "old");
    selectEverything(*s);

    ScriptedDialogs dialogs;
    dialogs.expectMessage(Answer::Yes, "\"" + (out / "a").string() + "\" ya existe. ¿Desea sobreescribirlo?");
    dialogs.expectMessage(Answer::No, "/b\"");
    dialogs.expectFile(std::nullopt);  // save dialog cancelled: the question comes back
    dialogs.expectMessage(Answer::No, "/b\"");
    dialogs.expectFile((dir / "renamed-b").string());
    dialogs.expectMessage(Answer::YesToAll, "/c\"");
    const JobRun r = runExtraction(*s, out, dialogs);  // d: no question after Yes to all
    ASSERT_EQ(r.result.state, ExtractionState::Finished) << joined(r.log);
    EXPECT_TRUE(dialogs.allAnswered());
    ASSERT_EQ(dialogs.asked().size(), 4u);
    for (const auto& q : dialogs.asked()) {
        EXPECT_EQ(q.kind, platform::BoxKind::Warning);
        EXPECT_EQ(q.buttons, platform::Buttons::YesNoCancelYesToAll);
    }
    EXPECT_EQ(readFile(out / "a"), "new a");
    EXPECT_EQ(readFile(out / "b"), "old");
    EXPECT_EQ(readFile(dir / "renamed-b"), "new b");
    EXPECT_EQ(readFile(out / "c"), "new c");
    EXPECT_EQ(readFile(out / "d"), "new d");
    const auto req0 = dialogs.fileRequests().at(0);
    EXPECT_EQ(req0.folder, out.string() + "/");
    EXPECT_EQ(req0.presetName, "b");
}

// After Yes to all, a target that is the archive being read, or any volume of its set (also one
// the job does not read), is still refused and logged, never truncated.
TEST(ExtractionJob, YesToAllNeverOverwritesTheArchiveOrAVolumeOfItsSet) {
    struct Case {
        const char* what;
        std::int64_t volumeLimit;
        std::vector<std::uint32_t> selection;  // the first one meets an existing target
        std::size_t victimVolume;              // volume whose name the last selected entry gets
    };
    const std::vector<Case> cases = {{"single archive", 0, {0, 1}, 0},
                                     {"volume the job reads", 100000, {0, 2}, 2},
                                     {"volume the job does not read", 100000, {0, 2}, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ArchiveRequest req;
        req.normal = {{"a.bin", noiseBytes(60000, 91)}, {"b.bin", noiseBytes(100000, 92)}, {"c.txt", "tail"}};
        req.volumeLimit = c.volumeLimit;
        const auto paths = makeArchive(dir.path(), "o.qvr", req);
        ASSERT_GT(paths.size(), c.victimVolume);
        auto s = openArchive(paths[0]);
        const fs::path victim = paths[c.victimVolume];
        const std::string before = readFile(victim);
        auto& list = c.volumeLimit > 0 ? s->FICHEROS_SELECCIONADOS_MULTIPARTES : s->FICHEROS;
        ASSERT_GT(list.size(), c.selection.back());
        list[c.selection.back()].NOMBRE = victim.filename().string();
        selectValues(*s, c.selection);
        writeFile(dir / list[c.selection.front()].NOMBRE, "old");  // in the archive's own folder

        ScriptedDialogs dialogs;
        dialogs.expectMessage(Answer::YesToAll, " ya existe.");
        const JobRun r = runExtraction(*s, dir.path(), dialogs);
        EXPECT_TRUE(dialogs.allAnswered());
        EXPECT_EQ(r.result.state, ExtractionState::Finished) << joined(r.log);
        EXPECT_TRUE(readFile(victim) == before);
        EXPECT_TRUE(logHas(r.log, "Rechazado: \"" + victim.string() + "\" (es el archivo que se está leyendo)")) << joined(r.log);
        EXPECT_EQ(r.result.filesWritten, 1u);
        EXPECT_EQ(r.result.filesSkipped, 1u);
        EXPECT_EQ(r.result.damagedBlocks, 0u);
    }
}

TEST(ExtractionJob, CancelToTheOverwriteQuestionEndsTheJob) {
    TempDir dir;
    ArchiveRequest req;
    req.normal = {{"a", "new a"}, {"b", "new b"}, {"c", "new c"}};
    const auto paths = makeArchive(dir.path(), "oc.qvr", req);
    auto s = openArchive(paths[0]);
    const fs::path out = dir / "out";
    fs::create_directories(out);
    writeFile(out / "b", "old");
    selectEverything(*s);
    ScriptedDialogs dialogs;
    dialogs.expectMessage(Answer::Cancel, "/b\" ya existe.");
    const JobRun r = runExtraction(*s, out, dialogs);
    EXPECT_TRUE(dialogs.allAnswered());
    EXPECT_EQ(r.result.state, ExtractionState::Cancelled);
    EXPECT_EQ(r.result.error, ExtractionError::UserCancelled);
    // The cancel, then what it left out.
    ASSERT_GE(r.log.size(), 2u);
    EXPECT_EQ(r.log[r.log.size() - 2], "CANCELADO: Cancelado por el usuario") << joined(r.log);
    EXPECT_EQ(r.log.back(), "Ficheros no extraídos, la descompresión se detuvo antes de llegar a ellos: 1") << joined(r.log);
    EXPECT_FALSE(logHas(r.log, "Descompresión Finalizada."));
    EXPECT_EQ(r.result.filesWritten, 1u);
    EXPECT_EQ(treeOf(out), (std::map<std::string, std::string>{{"a", "new a"}, {"b", "old"}}));
}

TEST(ExtractionJob, TargetThatCannotBeCreatedAsksRetryThenAbortEndsTheJob) {
    TempDir dir;
    ArchiveRequest req;
    req.normal = {{"x", "x"}, {"y", "y"}};
    const auto paths = makeArchive(dir.path(), "c.qvr", req);
    auto s = openArchive(paths[0]);
    const fs::path out = dir / "out";
    fs::create_directories(out / "x");  // a folder stands where the file must go
    selectEverything(*s);
    ScriptedDialogs dialogs;
    // The system's reason, not "may be in use".
    dialogs.expectMessage(Answer::Retry, "\" no puede ser creado: hay una carpeta con ese nombre. Reintente o cancele.");
    dialogs.expectMessage(Answer::Abort, " no puede ser creado: hay una carpeta con ese nombre.");
    const JobRun r = runExtraction(*s, out, dialogs);
    EXPECT_EQ(r.result.state, ExtractionState::Failed);
    EXPECT_EQ(r.result.error, ExtractionError::CannotCreateTarget);
    EXPECT_TRUE(logHas(r.log, "CANCELADO: No se ha podido crear el archivo [" + (out / "x").string() + "]."))
        << joined(r.log);
    EXPECT_FALSE(fs::exists(out / "y"));
    EXPECT_FALSE(logHas(r.log, "Descompresión Finalizada."));
}

TEST(ExtractionJob, MissingArchiveAsksRetryAndAbortLeavesTheJobNotStarted) {
    TempDir dir;
    ArchiveRequest req;
    req.normal = {{"x", "x"}};
    const auto paths = makeArchive(dir.path(), "m.qvr", req);
    auto s = openArchive(paths[0]);
    selectEverything(*s);
    fs::rename(paths[0], dir / "moved.qvr");
    ScriptedDialogs dialogs;
    dialogs.expectMessage(Answer::Abort, "No se puede leer del archivo [" + paths[0].string() + "], el archivo");
    const JobRun r = runExtraction(*s, dir / "out", dialogs);
    EXPECT_EQ(r.result.state, ExtractionState::Failed);
    EXPECT_EQ(r.result.error, ExtractionError::CannotOpenArchive);
    EXPECT_TRUE(logHas(r.log, "CANCELADO: No se ha podido leer del archivo [" + paths[0].string() + "]."));
}

// Free space as the test says.
class FixedSpace final : public platform::FileSystem {
public:
    explicit FixedSpace(std::vector<std::uint64_t> answers) : answers_(std::move(answers)) {}
    std::optional<std::uint64_t> freeSpace(const std::string&) override {
        std::lock_guard l(m_);
        const std::uint64_t v = answers_[std::min(i_, answers_.size() - 1)];
        ++i_;
        return v;
    }
    bool rename(const std::string&, const std::string&) override { return false; }
    bool remove(const std::string&) override { return false; }

private:
    std::mutex m_;
    std::vector<std::uint64_t> answers_;
    std::size_t i_ = 0;
};

TEST(ExtractionJob, FreeSpaceEqualToPendingPlusTwentyAsksAndRetryGoesOnPaused) {
    TempDir dir;
    ArchiveRequest req;
    req.normal = {{"f", std::string(1000, 'f')}};
    const auto paths = makeArchive(dir.path(), "s.qvr", req);
    auto s = openArchive(paths[0]);
    selectEverything(*s);

    {  // pending 1,000 + 20 = free: the question; Abort ends the job
        FixedSpace space({1020});
        ScriptedDialogs dialogs;
        dialogs.expectMessage(Answer::Abort, "No hay espacio suficiente en el disco [\"" + (dir / "a").string() + "/\"], libere espacio y reintente");
        const JobRun r = runExtraction(*s, dir / "a", dialogs, {}, 2, &space);
        EXPECT_EQ(r.result.state, ExtractionState::Failed);
        EXPECT_EQ(r.result.error, ExtractionError::DiskFull);
    }
    {  // one byte more: no question
        FixedSpace space({1021});
        ScriptedDialogs dialogs;
        const JobRun r = runExtraction(*s, dir / "b", dialogs, {}, 2, &space);
        EXPECT_EQ(r.result.state, ExtractionState::Finished);
    }
    {  // Retry with the same figure passes; the job is paused until resumed
        FixedSpace space({1020});
        ScriptedDialogs dialogs;
        dialogs.expectMessage(Answer::Retry, "No hay espacio suficiente");
        extract::ExtractionSettings st;
        st.destination = (dir / "c").string();
        extract::ExtractionJob job(*s, st, {&dialogs, &space, nullptr});
        job.start();
        while (!dialogs.allAnswered()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The only file is written by the round that asked, then the job waits for resume().
        for (int i = 0; i < 2000 && !job.progress().paused; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(job.progress().paused);
        job.resume();
        job.wait();
        EXPECT_EQ(job.result().state, ExtractionState::Finished);
        EXPECT_EQ(readFile(dir / "c" / "f"), std::string(1000, 'f'));
    }
}

// More blocks than the job keeps in flight: small files in many folders (written whole ahead of
// their turn) mixed with files of many blocks (written in order), so that every block slot and
// every large buffer serves several times; also on a disk with room enough but not plenty, where
// nothing is written ahead.
TEST(ExtractionJob, ArchiveOfMoreBlocksThanInFlightComesBackWholeWithAnyWorkers) {
    TempDir dir;
    ArchiveRequest req;
    for (int i = 0; i < 9000; ++i) {
        const std::string name = "f" + std::to_string(i % 12) + "/n" + std::to_string(i);
        req.normal.push_back({name, i % 97 == 0 ? noiseBytes(3000 + i, i) : name + std::string(i % 50, 'x')});
    }
    for (int i = 0; i < 6; ++i) {
        req.normal.push_back({"mid/m" + std::to_string(i), noiseBytes(300000 + 977 * i, 7000 + i)});  // 5 blocks
        req.normal.push_back({"big/b" + std::to_string(i), noiseBytes(1200000 + 4099 * i, 8000 + i)});  // 19 blocks
    }
    const auto paths = makeArchive(dir.path(), "many.qvr", req);
    auto s = openArchive(paths[0]);
    selectEverything(*s);
    for (unsigned workers : {1u, 3u, 8u, 4u}) {
        SCOPED_TRACE(workers);
        ScriptedDialogs dialogs;
        FixedSpace space({std::uint64_t{200} << 20});
        const fs::path out = dir / ("out" + std::to_string(workers));
        const JobRun r = runExtraction(*s, out, dialogs, {}, workers, workers == 4 ? &space : nullptr);
        ASSERT_EQ(r.result.state, ExtractionState::Finished) << joined(r.log);
        EXPECT_TRUE(extract::extractedWhole(r.result));
        EXPECT_EQ(r.result.filesWritten, req.normal.size());
        expectTree(out, req.normal);
    }
}

// Thousands of small files in one folder: the workers create them in runs, whose entries come in
// the order their blocks were decoded, while the writer takes them in order within the runs.
TEST(ExtractionJob, OneFolderOfSmallFilesComesBackWhole) {
    TempDir dir;
    ArchiveRequest req;
    for (int i = 0; i < 6000; ++i) {
        const std::string name = "one/n" + std::to_string(i);
        req.normal.push_back({name, i % 7 == 0 ? noiseBytes(2000 + i % 5000, i) : name + std::string(i % 40, 'y')});
    }
    const auto paths = makeArchive(dir.path(), "one.qvr", req);
    auto s = openArchive(paths[0]);
    selectEverything(*s);
    for (int round = 0; round < 3; ++round) {
        ScriptedDialogs dialogs;
        const fs::path out = dir / ("out" + std::to_string(round));
        const JobRun r = runExtraction(*s, out, dialogs, {}, 8, nullptr);
        ASSERT_EQ(r.result.state, ExtractionState::Finished) << joined(r.log);
        EXPECT_EQ(r.result.filesWritten, req.normal.size());
        expectTree(out, req.normal);
    }
}

TEST(ExtractionJob, PauseThenResumeLosesAndDuplicatesNothing) {
    TempDir dir;
    ArchiveRequest req;
    for (int i = 0; i < 4; ++i) req.normal.push_back({"p" + std::to_string(i), noiseBytes(i < 2 ? 700000 : 1500000, 40 + i)});
    const auto paths = makeArchive(dir.path(), "pa.qvr", req);
    auto s = openArchive(paths[0]);
    selectEverything(*s);
    ScriptedDialogs dialogs;
    extract::ExtractionSettings st;
    st.destination = (dir / "out").string();
    st.workers = 3;
    extract::ExtractionJob job(*s, st, {&dialogs, nullptr, nullptr});
    job.start();
    for (int round = 0; round < 5 && !job.ended(); ++round) {
        job.pause();
        const auto a = job.progress().bytesDone;
        // At most the round under way when pause() came is finished after it, however long the
        // blocks in flight take on a busy machine.
        for (int look = 0; look < 4 && !job.ended(); ++look) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const auto b = job.progress().bytesDone;
            if (!job.ended()) {
                EXPECT_LE(b - a, (2 * 3 + 2) * 65535);  // the blocks in flight when pause() came
            }
        }
        job.resume();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    job.wait();
    EXPECT_EQ(job.result().state, ExtractionState::Finished);
    expectTree(dir / "out", req.normal);
}

// Files of 7 blocks written in order by the job thread, and of 23 written by their lanes, several
// at once: what stands under a name after the cancel is whole, the file cut short is named in the
// log and left nowhere (no name, no temporary name).
TEST(ExtractionJob, CancelMidJobLeavesOnlyWholeFiles) {
    for (const auto& [size, workers] : {std::pair{400000u, 2u}, std::pair{1500000u, 8u}}) {
        SCOPED_TRACE(size);
        TempDir dir;
        ArchiveRequest req;
        for (int i = 0; i < 8; ++i) req.normal.push_back({"c" + std::to_string(i), noiseBytes(size, 60 + i)});
        const auto paths = makeArchive(dir.path(), "ca.qvr", req);
        auto s = openArchive(paths[0]);
        selectEverything(*s);
        ScriptedDialogs dialogs;
        extract::ExtractionSettings st;
        st.destination = (dir / "out").string();
        st.workers = workers;
        extract::ExtractionJob job(*s, st, {&dialogs, nullptr, nullptr});
        job.start();
        while (job.progress().bytesDone < size + 100000 && !job.ended()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        job.cancel();
        job.wait();
        const auto r = job.result();
        const auto log = job.takeLog();
        if (r.state == ExtractionState::Finished) continue;  // the job ended before the cancel
        EXPECT_EQ(r.state, ExtractionState::Cancelled);
        EXPECT_TRUE(logHas(log, "Info: Proceso cancelado por usuario."));
        EXPECT_FALSE(logHas(log, "Descompresión Finalizada."));
        std::map<std::string, std::string> contents;
        for (const SourceFile& f : req.normal) contents[f.name] = f.content;
        const auto tree = treeOf(dir / "out");
        for (const auto& [name, got] : tree) {
            ASSERT_TRUE(contents.contains(name)) << name;  // no temporary name is left either
            EXPECT_TRUE(got == contents[name]) << name;
        }
        EXPECT_EQ(tree.size(), r.filesWritten);
        if (!r.incompleteFile.empty()) {
            EXPECT_EQ(r.filesFailed, 1u);
            EXPECT_FALSE(fs::exists(r.incompleteFile));
            EXPECT_TRUE(logHas(log, "No extraído: \"" + r.incompleteFile +
                                        "\": la descompresión se canceló antes de terminar; lo que se escribió de él se ha eliminado"))
                << joined(log);
        }
        // (On a busy machine the cancel may come only once every file is written.)
    }
}

// Targets are created ahead of their turn by the workers; whatever the extraction in order would
// not have made yet must be gone whenever the user is asked something, and at the end.

// Relative paths under root (folders with a final "/") with the contents of the files.
std::map<std::string, std::string> treeOf(const fs::path& root) {
    std::map<std::string, std::string> t;
    if (!fs::exists(root)) return t;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        if (e.is_directory()) t[rel + "/"] = "";
        else t[rel] = readFile(e.path());
    }
    return t;
}

// Answers as the script says and notes what the destination holds at each question.
class SnapshotDialogs final : public platform::Dialogs {
public:
    SnapshotDialogs(ScriptedDialogs& script, fs::path root) : script_(script), root_(std::move(root)) {}
    Answer message(platform::BoxKind kind, std::string_view caption, std::string_view text,
                   platform::Buttons buttons) override {
        snapshots.push_back(treeOf(root_));
        return script_.message(kind, caption, text, buttons);
    }
    std::optional<std::string> openFile(const platform::FileDialogRequest& r) override { return script_.openFile(r); }
    std::optional<std::string> saveFile(const platform::FileDialogRequest& r) override { return script_.saveFile(r); }
    std::vector<std::map<std::string, std::string>> snapshots;

private:
    ScriptedDialogs& script_;
    fs::path root_;
};

// An archive of n small files; entry i gets the name names[i] in the session, and contents[i] is
// what it extracts to.
struct Renamed {
    std::unique_ptr<archive::ArchiveSession> session;
    std::vector<std::string> contents;
};
Renamed renamedArchive(const fs::path& dir, const std::vector<std::string>& names) {
    ArchiveRequest req;
    std::map<std::string, std::string> byName;
    for (std::size_t i = 0; i < names.size(); ++i) {
        char n[24];
        std::snprintf(n, sizeof n, "n%03zu", i);
        req.normal.push_back({n, "content of " + std::string(n) + " " + std::string(i * 37 % 200, 'z')});
        byName[n] = req.normal.back().content;
    }
    const auto paths = makeArchive(dir, "r.qvr", req);
    Renamed r;
    r.session = openArchive(paths[0]);
    for (std::size_t i = 0; i < names.size(); ++i) {
        r.contents.push_back(byName.at(r.session->FICHEROS[i].NOMBRE));
        r.session->FICHEROS[i].NOMBRE = names[i];
    }
    selectEverything(*r.session);
    return r;
}

// Extracts the whole archive into `out` on `workers` workers, answering Yes to the one question,
// about the existing target `asked`; returns what the destination held when it was asked.
std::map<std::string, std::string> destinationAtTheQuestion(const Renamed& a, const fs::path& out,
                                                            const std::string& asked, unsigned workers) {
    ScriptedDialogs script;
    script.expectMessage(Answer::Yes, "/" + asked + "\" ya existe.");
    SnapshotDialogs dialogs(script, out);
    extract::ExtractionSettings st;
    st.destination = out.string();
    st.workers = workers;
    extract::ExtractionJob job(*a.session, st, {&dialogs, nullptr, nullptr});
    job.start();
    job.wait();
    EXPECT_EQ(job.result().state, ExtractionState::Finished) << joined(job.takeLog());
    EXPECT_TRUE(script.allAnswered());
    EXPECT_EQ(dialogs.snapshots.size(), 1u);
    return dialogs.snapshots.empty() ? std::map<std::string, std::string>{} : dialogs.snapshots[0];
}

TEST(ExtractionJob, AtAQuestionTheDestinationIsThatOfAnExtractionInOrder) {
    TempDir dir;
    std::vector<std::string> names;
    for (int i = 0; i < 30; ++i) names.push_back("d/f" + std::to_string(100 + i));
    for (int i = 0; i < 10; ++i) names.push_back("e/g" + std::to_string(100 + i));
    Renamed a = renamedArchive(dir.path(), names);
    const fs::path out = dir / "out";
    fs::create_directories(out / "d");
    writeFile(out / "d" / "f115", "old");
    const auto atQuestion = destinationAtTheQuestion(a, out, "d/f115", 4);
    std::map<std::string, std::string> expected{{"d/", ""}, {"d/f115", "old"}};
    for (int i = 0; i < 15; ++i) expected["d/f" + std::to_string(100 + i)] = a.contents[i];
    EXPECT_EQ(atQuestion, expected);
    std::map<std::string, std::string> all{{"d/", ""}, {"e/", ""}};
    for (std::size_t i = 0; i < names.size(); ++i) all[names[i]] = a.contents[i];
    EXPECT_EQ(treeOf(out), all);
}

// Every file in folders of its own, two levels deep: the folders are made well ahead of the files,
// and at the question only those of the entries reached are there.
TEST(ExtractionJob, FoldersMadeAheadAreGoneAtAQuestion) {
    TempDir dir;
    std::vector<std::string> names;
    for (int i = 0; i < 150; ++i) names.push_back("p" + std::to_string(100 + i) + "/q/f");
    Renamed a = renamedArchive(dir.path(), names);
    const fs::path out = dir / "out";
    fs::create_directories(out / "p190" / "q");
    writeFile(out / "p190" / "q" / "f", "old");
    const auto atQuestion = destinationAtTheQuestion(a, out, "p190/q/f", 8);
    std::map<std::string, std::string> expected{{"p190/", ""}, {"p190/q/", ""}, {"p190/q/f", "old"}};
    std::map<std::string, std::string> all;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string top = names[i].substr(0, 4);
        for (auto* t : {&all, &expected}) {
            if (t == &expected && i >= 90) continue;
            (*t)[top + "/"] = "";
            (*t)[top + "/q/"] = "";
            (*t)[names[i]] = a.contents[i];
        }
    }
    EXPECT_EQ(atQuestion, expected);
    EXPECT_EQ(treeOf(out), all);
}

// Large files are written ahead of their turn only where no question can come before it: at a
// question about a small entry after two of them, or about the last of six, the destination is
// what the extraction in order has made.
TEST(ExtractionJob, AtAQuestionAmongLargeFilesTheDestinationIsThatOfAnExtractionInOrder) {
    TempDir dir;
    ArchiveRequest req;
    for (int i = 0; i < 6; ++i)
        req.normal.push_back({"g" + std::to_string(i), i == 2 ? "small" : noiseBytes(1200000 + 1000 * i, 400 + i)});
    const auto paths = makeArchive(dir.path(), "g.qvr", req);
    Renamed a{openArchive(paths[0]), {}};
    for (const auto& f : a.session->FICHEROS)
        a.contents.push_back(req.normal[static_cast<std::size_t>(f.NOMBRE[1] - '0')].content);
    selectEverything(*a.session);
    for (const int asked : {2, 5}) {
        SCOPED_TRACE(asked);
        const fs::path out = dir / ("out" + std::to_string(asked));
        const std::string name = "g" + std::to_string(asked);
        fs::create_directories(out);
        writeFile(out / name, "old");
        const auto atQuestion = destinationAtTheQuestion(a, out, name, 8);
        std::map<std::string, std::string> expected{{name, "old"}}, all;
        for (std::size_t i = 0; i < a.contents.size(); ++i) {
            all[a.session->FICHEROS[i].NOMBRE] = a.contents[i];
            if (static_cast<int>(i) < asked) expected[a.session->FICHEROS[i].NOMBRE] = a.contents[i];
        }
        EXPECT_EQ(atQuestion, expected);
        EXPECT_EQ(treeOf(out), all);
    }
}

TEST(ExtractionJob, NamesThatMeetOnDiskGiveTheResultOfAnExtractionInOrder) {
    TempDir dir;
    // "x" is made a file before "x/y" needs it as a folder; "dup" comes twice; the second "dup" is
    // saved under the name of a later entry, which then finds its target taken.
    Renamed a = renamedArchive(dir.path(), {"x", "x/y", "dup", "dup", "later", "z/1", "z/2"});
    const fs::path out = dir / "out";
    ScriptedDialogs dialogs;
    dialogs.expectMessage(Answer::No, "/dup\" ya existe.");
    dialogs.expectFile((out / "later").string());
    dialogs.expectMessage(Answer::Yes, "/later\" ya existe.");
    const JobRun r = runExtraction(*a.session, out, dialogs, {}, 4);
    EXPECT_EQ(r.result.state, ExtractionState::Finished) << joined(r.log);
    EXPECT_TRUE(dialogs.allAnswered());
    EXPECT_EQ(dialogs.asked().size(), 2u);
    EXPECT_TRUE(logHas(r.log, "Rechazado: \"x/y\" (enlace simbólico u otra cosa que no es una carpeta en el camino)")) << joined(r.log);
    EXPECT_EQ(r.result.filesSkipped, 1u);
    EXPECT_EQ(treeOf(out), (std::map<std::string, std::string>{{"x", a.contents[0]},
                                                                {"dup", a.contents[2]},
                                                                {"later", a.contents[4]},
                                                                {"z/", ""},
                                                                {"z/1", a.contents[5]},
                                                                {"z/2", a.contents[6]}}));
}

TEST(ExtractionJob, CancelLeavesNoFolderOrFileOfEntriesNotReached) {
    TempDir dir;
    ArchiveRequest req;
    for (int i = 0; i < 40; ++i)
        req.normal.push_back({"k" + std::to_string(i % 20) + "/f" + std::to_string(i), noiseBytes(60000, 200 + i)});
    const auto paths = makeArchive(dir.path(), "cf.qvr", req);
    auto s = openArchive(paths[0]);
    selectEverything(*s);
    ScriptedDialogs dialogs;
    extract::ExtractionSettings st;
    st.destination = (dir / "out").string();
    st.workers = 2;
    extract::ExtractionJob job(*s, st, {&dialogs, nullptr, nullptr});
    job.start();
    while (job.progress().bytesDone < 200000 && !job.ended()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    job.cancel();
    job.wait();
    const auto r = job.result();
    if (r.state == ExtractionState::Finished) GTEST_SKIP() << "the job ended before the cancel";
    // In order, a folder is made only for an entry reached; its file is there unless the cancel cut
    // it short.
    const auto tree = treeOf(dir / "out");
    std::map<std::string, std::string> contents;
    for (const SourceFile& f : req.normal) contents[f.name] = f.content;
    std::size_t files = 0;
    for (const auto& [path, got] : tree) {
        if (path.back() == '/') {
            bool holdsFile = (dir / "out" / path).string() == fs::path(r.incompleteFile).parent_path().string() + "/";
            for (const auto& [p2, c2] : tree) holdsFile = holdsFile || (p2.back() != '/' && p2.rfind(path, 0) == 0);
            EXPECT_TRUE(holdsFile) << path;
            continue;
        }
        ++files;
        EXPECT_TRUE(got == contents.at(path)) << path;
    }
    EXPECT_LT(files, req.normal.size());
}

}  // namespace
}  // namespace quindrell::testing
