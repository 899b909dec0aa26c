// Failures of the destination during an extraction: a disk that fills up (met by the free-space
// question, or only by the write itself), a write error, a name that cannot be given. After each,
// a file stands under its name only when it holds the archived bytes, a file that stood there
// before is as it was when its replacement failed, no temporary name is left, and the log names
// every file left unfinished.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <map>

#include "core/extract/extraction_job.h"
#include "extract_helpers.h"
#include "support/archive_maker.h"
#include "support/scripted_dialogs.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace quindrell::testing {
namespace {

namespace fs = std::filesystem;
using extract::ExtractionError;
using extract::ExtractionState;
using platform::Answer;

// The free space cannot be measured: the job writes until the disk itself says it is full.
class UnknownSpace final : public platform::FileSystem {
public:
    std::optional<std::uint64_t> freeSpace(const std::string&) override { return std::nullopt; }
    bool rename(const std::string&, const std::string&) override { return false; }
    bool remove(const std::string&) override { return false; }
};

// Every file under `out` (hidden ones too) is an archived file with its bytes, or a file that stood
// there before with its old bytes.
void expectOnlyWholeFiles(const fs::path& out, const std::vector<SourceFile>& archived,
                          const std::map<std::string, std::string>& before) {
    std::map<std::string, std::string> want;
    for (const SourceFile& f : archived) want[f.name] = f.content;
    for (const auto& [name, got] : filesUnder(out)) {
        if (before.contains(name) && got == before.at(name)) continue;
        ASSERT_TRUE(want.contains(name)) << name;
        EXPECT_TRUE(got == want.at(name)) << name << " differs from the archived bytes";
    }
}

TEST(DestinationFailure, FullDiskLeavesWholeFilesAndTheFileItWouldHaveReplaced) {
    TempDir dir;
    ArchiveRequest req;
    req.normal = {{"a.txt", std::string(2000, 'a')}, {"big.bin", noiseBytes(3'000'000, 11)}, {"z.txt", "last"}};
    const auto paths = makeArchive(dir.path(), "full.qvr", req);
    auto s = openArchive(paths[0]);
    selectEverything(*s);
    UnknownSpace unknown;
    const struct {
        const char* what;
        platform::FileSystem* space;
    } cases[] = {{"the free-space question comes first", nullptr}, {"only the write finds no room", &unknown}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SmallDisk disk(dir / ("disk" + std::to_string(++n)), 2048);
        if (!disk.ok()) GTEST_SKIP() << disk.why();
        const fs::path out = disk.path() / "out";
        const std::map<std::string, std::string> before{{"big.bin", noiseBytes(1'000'000, 12)}};
        writeFile(out / "big.bin", before.at("big.bin"));
        ScriptedDialogs dialogs;
        dialogs.expectMessage(Answer::Yes, "big.bin\" ya existe.");
        dialogs.expectMessage(Answer::Abort, "No hay espacio suficiente en el disco");
        const JobRun r = runExtraction(*s, out, dialogs, {}, 4, c.space);
        EXPECT_TRUE(dialogs.allAnswered());
        EXPECT_EQ(r.result.state, ExtractionState::Failed) << joined(r.log);
        EXPECT_EQ(r.result.error, ExtractionError::DiskFull);
        EXPECT_FALSE(extract::extractedWhole(r.result));
        EXPECT_EQ(r.result.filesFailed, 1u);
        // Why the job stopped, what became of the file, and what was not reached.
        EXPECT_TRUE(logHas(r.log, "Detenido: no hay espacio suficiente en el disco \"" + out.string() + "/\".")) << joined(r.log);
        EXPECT_TRUE(logHas(r.log, "No extraído: \"" + (out / "big.bin").string() +
                                      "\": no queda espacio en el disco; lo que se escribió de él se ha eliminado"))
            << joined(r.log);
        EXPECT_TRUE(logHas(r.log, "Ficheros no extraídos, la descompresión se detuvo antes de llegar a ellos: 1"))
            << joined(r.log);
        EXPECT_TRUE(readFile(out / "big.bin") == before.at("big.bin"));
        EXPECT_EQ(readFile(out / "a.txt"), req.normal[0].content);
        EXPECT_FALSE(fs::exists(out / "z.txt"));
        expectOnlyWholeFiles(out, req.normal, before);
    }
}

// A destination folder that cannot be made is reported by why it cannot (here a read-only file
// system), not as a folder that is missing.
TEST(DestinationFailure, AFolderThatCannotBeMadeIsReportedByItsCause) {
    TempDir dir;
    ArchiveRequest req;
    req.normal = {{"a.txt", "a"}};
    const auto paths = makeArchive(dir.path(), "ro.qvr", req);
    auto s = openArchive(paths[0]);
    selectEverything(*s);
    SmallDisk disk(dir / "ro", 64, true);
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    ScriptedDialogs dialogs;
    dialogs.expectMessage(Answer::Abort, "a.txt\" no puede ser creado: el sistema de archivos es de solo lectura.");
    const JobRun r = runExtraction(*s, disk.path() / "out" / "deeper", dialogs);
    EXPECT_TRUE(dialogs.allAnswered());
    EXPECT_EQ(r.result.error, ExtractionError::CannotCreateTarget) << joined(r.log);
}

// A write error that is not a full disk ends the job; it is logged against the file of the block
// that failed, even when the job has gone on to later files meanwhile (small ones, written ahead of
// their turn). The limit on a file's size of the process makes the writes past 1 MiB fail.
TEST(DestinationFailure, WriteErrorNamesTheFileOfTheBlockThatFailed) {
    TempDir dir;
    ArchiveRequest req;
    req.normal = {{"a.bin", noiseBytes(1'500'000, 21)}};
    for (int i = 0; i < 300; ++i) req.normal.push_back({"s/f" + std::to_string(i), "small " + std::to_string(i)});
    const auto paths = makeArchive(dir.path(), "err.qvr", req);
    auto s = openArchive(paths[0]);
    selectEverything(*s);
    for (unsigned workers : {1u, 4u, 8u}) {
        SCOPED_TRACE(workers);
        const fs::path out = dir / ("out" + std::to_string(workers));
        rlimit old{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        rlimit small = old;
        small.rlim_cur = 1 << 20;
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        ScriptedDialogs dialogs;
        const JobRun r = runExtraction(*s, out, dialogs, {}, workers);
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_EQ(r.result.state, ExtractionState::Failed) << joined(r.log);
        EXPECT_EQ(r.result.error, ExtractionError::WriteFailed);
        const std::string failed = (out / "a.bin").string();
        EXPECT_TRUE(logHas(r.log, "Error de escritura: \"" + failed +
                                      "\": fichero demasiado grande para el sistema de archivos"))
            << joined(r.log);
        for (const std::string& line : r.log) {
            if (line.rfind("Error de escritura: \"", 0) == 0) {
                EXPECT_NE(line.find(failed), std::string::npos) << line;
            }
        }
        EXPECT_TRUE(logHas(r.log, "No extraído: \"" + failed +
                                      "\": fichero demasiado grande para el sistema de archivos; lo que se escribió de "
                                      "él se ha eliminado"))
            << joined(r.log);
        EXPECT_FALSE(fs::exists(out / "a.bin"));
        expectOnlyWholeFiles(out, req.normal, {});
    }
}

}  // namespace
}  // namespace quindrell::testing
