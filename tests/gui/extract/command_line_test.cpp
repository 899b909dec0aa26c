// Command-line extraction: the built program run headless on archives made by qvr-bench, its exit
// status and the tree it leaves (compared with diff and python3), and the switches inside one run
// of the program body with scripted dialogs.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <future>
#include <set>
#include <stop_token>

#include "core/common/byte_source.h"
#include "core/extract/foreign_listing.h"
#include "core/extract/qkd2_extract.h"
#include "core/formats/iso_reader.h"
#include "support/archive_maker.h"
#include "support/qkd2_writer.h"
#include "support/small_disk.h"

#include "extract_fixture.h"

namespace quindrell::testing {
namespace {

namespace fs = std::filesystem;
using platform::Answer;

const fs::path kBinaryDir = QUINDRELL_BINARY_DIR;

std::string quoted(const fs::path& p) {
    std::string out("'");
    out += p.string();
    out += '\'';
    return out;
}

class CommandLineProgram : public ::testing::Test {
protected:
    void SetUp() override {
        program_ = kBinaryDir / "quindrell";
        bench_ = benchProgram();
        ASSERT_TRUE(fs::exists(program_)) << program_ << " is not built";
        ASSERT_TRUE(fs::exists(bench_)) << bench_ << " is not built";
        // The program starts on a fresh account in English; compare its texts in that language.
        common::IDI_CARGAR();
        common::IDI_CAMBIA(common::LANG_ENG);
        src_ = dir.path() / "src";
        fs::create_directories(src_ / "sub" / "deeper");
        writeFile(src_ / "noise.bin", noiseBytes(300000, 1));
        writeFile(src_ / "sub" / "text.txt", std::string(70000, 't'));
        writeFile(src_ / "sub" / "deeper" / "exact.bin", noiseBytes(65535, 2));
        writeFile(src_ / "empty", "");
    }

    // Runs a command in the test folder; returns its exit status, standard error in `err`.
    int run(const std::string& command, std::string* err = nullptr) {
        int status = -1;
        const std::string out = runCommand("cd " + quoted(dir.path()) + " && " + command + " 2>&1", &status);
        if (err) *err = out;
        return status;
    }
    int create(const std::string& args) {
        std::string err;
        const int status = run(quoted(bench_) + " create " + args, &err);
        EXPECT_EQ(status, 0) << err;
        return status;
    }
    int extract(const std::string& args, std::string* err = nullptr) {
        return run("XDG_CONFIG_HOME=" + quoted(dir.path() / "config") + " QT_QPA_PLATFORM=offscreen timeout 120 " +
                       quoted(program_) + " " + args,
                   err);
    }
    // `qvr-bench extract` (into bench/FOLDER) and "-X" (into FOLDER, beside the archive) on one
    // foreign archive: both end with `status`, and both say `said` when it is given. With a `tree`,
    // both wrote what it holds; without one, neither wrote a file and `qvr-bench list` ends with
    // the same status (2: nothing was done).
    void expectAlike(const std::string& archive, const std::string& folder, int status, const char* tree,
                     const std::string& said = {}) {
        std::string benchErr, xErr, err;
        const int bench = run(quoted(bench_) + " extract " + archive + " bench/" + folder, &benchErr);
        const int x = extract("-X " + archive, &xErr);
        EXPECT_EQ(bench, x) << benchErr << "\n" << xErr;
        EXPECT_EQ(x, status) << xErr;
        if (!said.empty()) {
            EXPECT_NE(benchErr.find(said), std::string::npos) << benchErr;
            EXPECT_NE(xErr.find(said), std::string::npos) << xErr;
        }
        if (tree) {
            EXPECT_EQ(run(std::string("diff -r ") + tree + " " + folder, &err), 0) << err;
            EXPECT_EQ(run("diff -r bench/" + folder + " " + folder, &err), 0) << err;
        } else {
            EXPECT_EQ(run(quoted(bench_) + " list " + archive, &err), status) << err;
            EXPECT_EQ(run("test -z \"$(find bench/" + folder + " " + folder + " -type f 2>/dev/null)\""), 0);
        }
    }

    TempDir dir;
    fs::path program_, bench_, src_;
};

TEST_F(CommandLineProgram, ExtractsAByteIdenticalTreeBesideTheArchive) {
    create("arc.qvr src");
    std::string err;
    ASSERT_EQ(extract("-X arc.qvr", &err), 0) << err;
    EXPECT_EQ(run("diff -r src arc/src"), 0);
    // A set of volumes too.
    create("--volume 150000 set.qvr src");
    std::string volumes;
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("set.", 0) == 0) volumes += e.path().filename().string() + " ";
    ASSERT_EQ(extract("-X " + quoted(dir.path() / "set.0001.qvr"), &err), 0) << err << volumes;
    EXPECT_EQ(run("diff -r src set.0001/src"), 0);
}

TEST_F(CommandLineProgram, DamagedBlocksAreZeroFilledLoggedAndExitOne) {
    create("arc.qvr src/noise.bin");
    // Flip one byte of the second block of the only file: the data start is at header offset 119.
    const std::string damage =
        "python3 -c \"import struct;f=open('arc.qvr','r+b');b=f.read();s=struct.unpack_from('<I',b,119)[0];"
        "p=s+70000;f.seek(p);f.write(bytes([b[p]^0x55]));f.close()\"";
    ASSERT_EQ(run(damage), 0);
    std::string err;
    EXPECT_EQ(extract("-X arc.qvr", &err), 1) << err;
    EXPECT_NE(err.find("ERR.: Block 1 damaged [noise.bin]"), std::string::npos) << err;
    const std::string expected = readFile(src_ / "noise.bin").replace(65535, 65535, std::string(65535, '\0'));
    EXPECT_EQ(readFile(dir.path() / "arc" / "noise.bin"), expected);
}

TEST_F(CommandLineProgram, ASecondRunLeavesWhatTheFirstWrote) {
    create("arc.qvr src/noise.bin");
    std::string err;
    ASSERT_EQ(extract("-X arc.qvr", &err), 0) << err;
    writeFile(dir.path() / "arc" / "noise.bin", "changed since");
    // Nobody can answer the overwrite question: the file is left as it is.
    EXPECT_EQ(extract("-X arc.qvr", &err), 1) << err;
    EXPECT_NE(err.find("noise.bin"), std::string::npos) << err;
    EXPECT_EQ(readFile(dir.path() / "arc" / "noise.bin"), "changed since");
}

// Volume 2's file table damaged: the piece of the file that spans volumes 1 to 3 held there is
// lost, so the file is listed twice (its first and its last piece) and the second meets the
// overwrite question. Nobody answers it under "-X": that one file is not replaced and every other
// comes out, the files qvr-bench extract writes.
TEST_F(CommandLineProgram, DamagedSetWritesEveryFileTheEngineWrites) {
    fs::create_directories(dir.path() / "set-src");
    for (int i = 0; i < 14; ++i)
        writeFile(dir.path() / "set-src" / ("f" + std::to_string(i)), noiseBytes(i == 1 ? 500000 : 20000 + 3000 * i, 30 + i));
    create("--volume 200000 set.qvr set-src");
    const std::string damage =
        "python3 -c \"import struct;f=open('set.0002.qvr','r+b');b=f.read();t=struct.unpack_from('<I',b,172)[0];"
        "f.seek(t+5);f.write(bytes([b[t+5]^1]));f.close()\"";
    ASSERT_EQ(run(damage), 0);
    std::string err;
    EXPECT_EQ(run(quoted(bench_) + " extract set.0001.qvr engine", &err), 1) << err;
    EXPECT_EQ(extract("-X set.0001.qvr", &err), 1) << err;
    // The damage makes the set hold "f1" twice: the file of its first entry stays.
    EXPECT_NE(err.find("Not extracted: \"" + (dir.path() / "set.0001" / "set-src" / "f1").string() +
                       "\": the archive holds this name twice"),
              std::string::npos)
        << err;
    auto namesIn = [](const fs::path& root) {
        std::set<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (e.is_regular_file()) names.insert(fs::relative(e.path(), root).string());
        return names;
    };
    const std::set<std::string> engine = namesIn(dir.path() / "engine");
    EXPECT_EQ(engine.size(), 14u);
    EXPECT_EQ(namesIn(dir.path() / "set.0001"), engine);
    EXPECT_EQ(readFile(dir.path() / "set.0001" / "set-src" / "f13"), readFile(dir.path() / "set-src" / "f13"));
}

TEST_F(CommandLineProgram, UnreadableOrUnnamedArchivesExitTwo) {
    std::string err;
    EXPECT_EQ(extract("-X missing.qvr", &err), 2) << err;
    EXPECT_EQ(extract("-X", &err), 2) << err;
    EXPECT_NE(err.find("second argument"), std::string::npos) << err;
    create("arc.qvr src/empty");
    fs::copy_file(dir.path() / "arc.qvr", dir.path() / "noext");
    EXPECT_EQ(extract("-X noext", &err), 2) << err;
    EXPECT_NE(err.find("no extension"), std::string::npos) << err;
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "noext"));
    writeFile(dir.path() / "junk.qvr", "not an archive at all");
    EXPECT_EQ(extract("-X junk.qvr", &err), 2) << err;
    EXPECT_FALSE(fs::exists(dir.path() / "junk"));
}

// A disk that fills up under both drivers, for a QVR archive and a TAR archive (made by python's
// tarfile): the run exits 1 and names the file it could not complete, that file stands nowhere, a
// file of that name that stood there before (qvr-bench replaces what it finds) is byte-identical,
// and no temporary name is left.
TEST_F(CommandLineProgram, FullDiskInBothDriversLeavesOnlyWholeFiles) {
    writeFile(dir.path() / "t" / "a.txt", std::string(3000, 'a'));
    writeFile(dir.path() / "t" / "big.bin", noiseBytes(3'000'000, 41));
    writeFile(dir.path() / "t" / "z.txt", "last");
    create("full.qvr t");
    ASSERT_EQ(run("/usr/bin/python3 -c \"import tarfile\nwith tarfile.open('full.tar', 'w') as t:\n"
                  "    [t.add('t/' + n) for n in ('a.txt', 'big.bin', 'z.txt')]\""),
              0);
    const std::string old = noiseBytes(1'000'000, 42);
    for (const char* archive : {"full.qvr", "full.tar"}) {
        SCOPED_TRACE(archive);
        const std::string stem = fs::path(archive).stem().string() + fs::path(archive).extension().string().substr(1);
        // qvr-bench into a small disk where big.bin stands already.
        SmallDisk disk(dir.path() / ("bench-" + stem), 2048);
        if (!disk.ok()) GTEST_SKIP() << disk.why();
        writeFile(disk.path() / "out" / "t" / "big.bin", old);
        std::string err;
        EXPECT_EQ(run(quoted(bench_) + " extract " + archive + " " + quoted(disk.path() / "out") + " --workers 2", &err), 1)
            << err;
        EXPECT_NE(err.find("Not extracted: \"" + (disk.path() / "out" / "t" / "big.bin").string() +
                           "\": no space left on the disk; what was written of it is removed"),
                  std::string::npos)
            << err;
        // (A QVR job ends at the full disk, a foreign one goes on with the next file.)
        auto files = filesUnder(disk.path() / "out");
        EXPECT_TRUE(files["t/big.bin"] == old);
        EXPECT_EQ(files["t/a.txt"], std::string(3000, 'a'));
        for (const auto& [name, content] : files) {
            if (name != "t/big.bin") {
                EXPECT_TRUE(content == readFile(dir.path() / name)) << name;
            }
        }
        // "-X" beside the archive, on a disk that holds the archive and little more.
        SmallDisk beside(dir.path() / ("x-" + stem), 5120);
        fs::copy_file(dir.path() / archive, beside.path() / archive);
        EXPECT_EQ(run("cd " + quoted(beside.path()) + " && XDG_CONFIG_HOME=" + quoted(dir.path() / "config") +
                          " QT_QPA_PLATFORM=offscreen timeout 120 " + quoted(program_) + " -X " + archive,
                      &err),
                  1)
            << err;
        const fs::path folder = beside.path() / fs::path(archive).stem();
        EXPECT_NE(err.find("Not extracted: \"" + (folder / "t" / "big.bin").string() + "\""), std::string::npos) << err;
        files = filesUnder(folder);
        EXPECT_FALSE(files.contains("t/big.bin"));
        for (const auto& [name, content] : files) EXPECT_TRUE(content == readFile(dir.path() / name)) << name;
    }
}

// SIGINT and SIGTERM cancel qvr-bench extract: the cancel is logged, the file cut short is named
// and stands nowhere, the run exits 1. After SIGKILL nothing can be tidied: still no file stands
// under its name with other bytes than the archived ones.
TEST_F(CommandLineProgram, SignalsLeaveOnlyWholeFiles) {
    for (int i = 0; i < 6; ++i) writeFile(dir.path() / "big" / ("f" + std::to_string(i)), noiseBytes(8'000'000, 50 + i));
    create("big.qvr big");
    for (const int sig : {SIGINT, SIGTERM, SIGKILL}) {
        SCOPED_TRACE(sig);
        const fs::path out = dir.path() / ("out" + std::to_string(sig));
        const fs::path errFile = dir.path() / ("err" + std::to_string(sig));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::string archive = (dir.path() / "big.qvr").string(), outText = out.string();
        const std::string bench = bench_.string();
        char* argv[] = {const_cast<char*>(bench.c_str()), const_cast<char*>("extract"), const_cast<char*>(archive.c_str()),
                        const_cast<char*>(outText.c_str()), const_cast<char*>("--workers"), const_cast<char*>("1"), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, bench.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // Once the first file is whole (the run is under way), the signal.
        const bool started = waitUntil([&] { return filesUnder(out).size() >= 1; }, 60000);
        ::kill(pid, sig);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        const std::string err = readFile(errFile);
        const auto files = filesUnder(out);
        for (const auto& [name, content] : files) EXPECT_TRUE(content == readFile(dir.path() / name)) << name;
        if (!started || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) continue;  // the run ended first
        if (sig == SIGKILL) {
            EXPECT_TRUE(WIFSIGNALED(status));
            continue;
        }
        ASSERT_TRUE(WIFEXITED(status)) << err;
        EXPECT_EQ(WEXITSTATUS(status), 1) << err;
        EXPECT_NE(err.find("Info: Process cancelled by the user."), std::string::npos) << err;
        // The signal comes while a file is written (it is cut short and named) or, on a slow
        // machine, between two files (none is): whole, cut and not begun add up to the six.
        const bool cut = err.find("the extraction was cancelled before its end; what was written of it is removed") !=
                         std::string::npos;
        const std::string notBegun = "Files not extracted, the extraction stopped before them: ";
        const std::size_t at = err.find(notBegun);
        const std::size_t notStarted = at == std::string::npos ? 0 : std::stoul(err.substr(at + notBegun.size()));
        EXPECT_EQ(files.size() + (cut ? 1 : 0) + notStarted, 6u) << err;
        EXPECT_LT(files.size(), 6u);
    }
}

// A name stored twice (an archive of another maker; ours leaves the second out): both drivers
// keep the file of the first entry, log the second and exit 1.
TEST_F(CommandLineProgram, ANameStoredTwiceKeepsTheFirstFileInBothDrivers) {
    testing::ArchiveRequest request;
    request.normal = {{"d/f.txt", "first"}, {"e/f.txt", "second, and longer", "d/f.txt"}};
    ASSERT_FALSE(testing::makeArchive(dir.path(), "dup.qvr", request).empty());
    std::string err;
    EXPECT_EQ(run(quoted(bench_) + " extract dup.qvr bench", &err), 1) << err;
    EXPECT_EQ(readFile(dir.path() / "bench" / "d" / "f.txt"), "first");
    EXPECT_NE(err.find("the archive holds this name twice; the file of its first entry stays"), std::string::npos) << err;
    EXPECT_EQ(extract("-X dup.qvr", &err), 1) << err;
    EXPECT_EQ(readFile(dir.path() / "dup" / "d" / "f.txt"), "first");
    EXPECT_NE(err.find("the archive holds this name twice; the file of its first entry stays"), std::string::npos) << err;
    // Files that stood there before the run: qvr-bench replaces them (with whole files), "-X"
    // leaves them as they are.
    writeFile(dir.path() / "bench" / "d" / "f.txt", "before");
    writeFile(dir.path() / "dup" / "d" / "f.txt", "before");
    EXPECT_EQ(run(quoted(bench_) + " extract dup.qvr bench", &err), 1) << err;
    EXPECT_EQ(readFile(dir.path() / "bench" / "d" / "f.txt"), "first");
    EXPECT_EQ(extract("-X dup.qvr", &err), 1) << err;
    EXPECT_EQ(readFile(dir.path() / "dup" / "d" / "f.txt"), "before");
}

// Under "-X" nobody answers: Abort to a failure of an old-format extraction (here a full disk) is
// followed by Yes to the cancel question, so the extraction ends instead of asking again for ever.
TEST(BatchAnswers, AnOldFormatFailureEndsTheExtraction) {
    struct NoRoom final : platform::FileSystem {
        std::optional<std::uint64_t> freeSpace(const std::string&) override { return 0; }
        bool rename(const std::string&, const std::string&) override { return false; }
        bool remove(const std::string&) override { return false; }
    } noRoom;
    TempDir dir;
    const std::vector<Qkd2File> files = {{"a.txt", std::string(400, 'a')}};
    writeFile(dir.path() / "old.qkd2", makeQkd2(files));
    extract::Qkd2Request request;
    request.archivePath = (dir.path() / "old.qkd2").string();
    request.destination = dir.path().string() + "/";
    request.start = 22 + 9 + 5 + 3;  // after the head, the one directory record and "SDT"
    request.files = {{"a.txt", 400}};
    request.selection = {0};
    request.blocksTotal = 1;
    gui::BatchDialogs batch;
    extract::Qkd2Hooks hooks;
    hooks.dialogs = &batch;
    hooks.fileSystem = &noRoom;
    std::stop_source stop;
    auto run = std::async(std::launch::async, [&] { return extract::runQkd2Extraction(request, hooks, stop.get_token()); });
    const bool ended = run.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!ended) stop.request_stop();
    ASSERT_TRUE(ended) << "the failure was asked about again and again";
    EXPECT_EQ(run.get().outcome, extract::Qkd2Outcome::Cancelled);
}

// A set whose second volume lost its file table, or whose another-volume flag was cleared and
// its header resealed: the files it held are short or missing, so the run exits 1 and says which.
TEST_F(CommandLineProgram, DamagedSecondVolumeExitsOneNamingWhatIsShort) {
    create("--volume 150000 set.qvr src");
    ASSERT_TRUE(fs::exists(dir.path() / "set.0003.qvr"));
    const std::string original = readFile(dir.path() / "set.0002.qvr");
    const struct {
        const char* label;
        const char* python;
    } cases[] = {
        {"file table", "p=struct.unpack_from('<I',b,172)[0]+30;b[p]^=0x55"},
        {"resealed flag",
         "b[11]=0\nfor e in (110,164,196): struct.pack_into('<H',b,e,sum(b[:e])&0xffff)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        writeFile(dir.path() / "set.0002.qvr", original);
        fs::remove_all(dir.path() / "set.0001");
        const std::string damage = std::string("python3 -c \"import struct\nb=bytearray(open('set.0002.qvr','rb').read())\n") +
                                   c.python + "\nopen('set.0002.qvr','wb').write(b)\"";
        ASSERT_EQ(run(damage), 0);
        std::string err;
        EXPECT_EQ(extract("-X set.0001.qvr", &err), 1) << err;
        EXPECT_NE(err.find("Incomplete: \""), std::string::npos) << err;
        EXPECT_NE(err.find("exit status 1"), std::string::npos) << err;
    }
}

// Something put a symbolic link where "-X" makes its folder: nothing is written through it.
TEST_F(CommandLineProgram, SymbolicLinkAtTheFolderNameIsNeverWrittenThrough) {
    create("arc.qvr src");
    fs::create_directories(dir.path() / "elsewhere");
    fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "arc");
    std::string err;
    EXPECT_EQ(extract("-X arc.qvr", &err), 2) << err;
    EXPECT_NE(err.find("a symbolic link stands at that name"), std::string::npos) << err;
    EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere"));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "arc"));
    // A dangling link is not followed either: no folder appears at its target.
    fs::remove(dir.path() / "arc");
    fs::create_directory_symlink(dir.path() / "nowhere", dir.path() / "arc");
    EXPECT_EQ(extract("-X arc.qvr", &err), 2) << err;
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
    // A folder that is already there is used as it is (existing files are not replaced).
    fs::remove(dir.path() / "arc");
    fs::create_directories(dir.path() / "arc");
    EXPECT_EQ(extract("-X arc.qvr", &err), 0) << err;
    EXPECT_EQ(run("diff -r src arc/src"), 0);
}

// The switches inside the program body, with the end of the program recorded instead.
class CommandLineSwitches : public FrameFixture {
protected:
    // Starts the program with `args`; the end of a command-line run is recorded in `ended`.
    void start(const std::vector<std::string>& args) {
        writeQuietSettings();
        startProgram(args);
        program->extractWindows().context().endProgram = [this](int status) { ended = status; };
        prompt = std::make_unique<ScriptedPrompt>(program->extractWindows().fdesccontra());
        for (const auto& a : promptAnswers) prompt->answer(a);
        finishStartup();
    }
    void TearDown() override {
        if (prompt) {
            EXPECT_TRUE(prompt->allAnswered());
        }
        prompt.reset();
        FrameFixture::TearDown();
    }
    gui::Tfdescomprimir_proceso& progress() { return program->extractWindows().fdescomprimir_proceso(); }
    gui::Tdescomprimirf& archiveWindow() { return program->extractWindows().descomprimirf(); }
    fs::path archive(const std::string& name) {
        ArchiveRequest r;
        r.normal = {{"one.txt", "one"}, {"two/t.txt", "two"}};
        auto made = makeArchive(dir.path(), name, r);
        EXPECT_EQ(made.size(), 1u);
        return made.empty() ? fs::path() : made[0];
    }
    std::optional<int> ended;
    std::vector<std::optional<std::string>> promptAnswers;  // for the pass-phrase prompt, in order
    std::unique_ptr<ScriptedPrompt> prompt;
};

// "-X" asks for pass phrase 1 when the archive has protected names. The right phrase extracts
// every file byte for byte and the program ends with 0; a wrong phrase or Cancel goes on as the
// archive window does without it: the visible files only (the question about that is answered
// Yes on standard error), and the program ends with 1.
TEST_F(CommandLineSwitches, XAsksForThePassPhraseOfProtectedNames) {
    ArchiveRequest r;
    r.normal = {{"open.txt", "in the clear"}, {"dir/noise.bin", noiseBytes(200000, 7)}};
    r.protectedFiles = {{"secret/p.txt", "protected text"}, {"q.bin", noiseBytes(70000, 8)}};
    r.pass1 = kPass1;
    struct Case {
        const char* what;
        std::optional<std::string> answer;
        int status;
    } cases[] = {
        {"right phrase", std::string(kPass1), 0},
        {"wrong phrase", std::string("not the phrase"), 1},
        {"cancelled", std::nullopt, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "locked" + std::to_string(++n);
        const auto made = makeArchive(dir.path(), name + ".qvr", r);
        ASSERT_EQ(made.size(), 1u);
        promptAnswers = {c.answer};
        ended.reset();
        start({"-X", made[0].string()});
        ASSERT_TRUE(waitUntil([&] { return ended.has_value(); }, 30000));
        EXPECT_EQ(*ended, c.status);
        EXPECT_TRUE(prompt->allAnswered()) << "the prompt was not shown";
        const fs::path out = dir.path() / name;
        std::map<std::string, std::string> expected;
        for (const SourceFile& f : r.normal) expected[f.name] = f.content;
        if (c.status == 0) {
            for (const SourceFile& f : r.protectedFiles) expected[f.name] = f.content;
        }
        std::map<std::string, std::string> got;
        for (const auto& e : fs::recursive_directory_iterator(out))
            if (e.is_regular_file()) got[fs::relative(e.path(), out).string()] = readFile(e.path());
        EXPECT_EQ(got, expected);
        prompt.reset();
        program.reset();
    }
}

TEST_F(CommandLineSwitches, ZAsksForTheFolderThenEndsTheProgram) {
    const fs::path a = archive("photos.qvr");
    const fs::path folder = dir.path() / "photos";
    dialogs.expectFile((folder / "asdf.asd").string());
    start({"-Z", a.string()});
    ASSERT_TRUE(waitUntil([&] { return ended.has_value(); }, 30000));
    EXPECT_EQ(*ended, 0);
    ASSERT_FALSE(dialogs.fileRequests().empty());
    EXPECT_EQ(dialogs.fileRequests().back().presetName, "asdf.asd");
    EXPECT_EQ(dialogs.fileRequests().back().folder, folder.string() + "/");
    EXPECT_EQ(readFile(folder / "two" / "t.txt"), "two");
}

TEST_F(CommandLineSwitches, ZCancelledStillEndsTheProgram) {
    const fs::path a = archive("cancelled.qvr");
    dialogs.expectFile(std::nullopt);
    start({"-Z", a.string()});
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(*ended, 1);
    EXPECT_FALSE(progress().isVisible());
}

TEST_F(CommandLineSwitches, ReturnSwitchDoesNotFollowAnotherArchive) {
    const fs::path first = archive("first.qvr");
    const fs::path second = archive("second.qvr");
    start({"-R", first.string()});
    ASSERT_TRUE(archiveWindow().isVisible());
    EXPECT_GT(archiveWindow().ListView1->topLevelItemCount(), 0);  // no automatic extraction

    dialogs.expectFile(second.string());
    main().Button2Click();
    EXPECT_FALSE(program->extractWindows().context().run.armed);
    fs::create_directories(dir.path() / "out2");
    dialogs.expectFolder((dir.path() / "out2").string());
    archiveWindow().Button2Click();
    ASSERT_TRUE(waitUntil([&] { return progress().lastResult().has_value(); }, 30000));
    progress().SpeedButton1Click();
    EXPECT_TRUE(archiveWindow().isVisible());
    EXPECT_FALSE(program->extractWindows().context().run.archiveIsMain);
    // Back shows the main window; the program goes on.
    archiveWindow().Button3Click();
    EXPECT_TRUE(main().isVisible());
    EXPECT_FALSE(ended.has_value());
}

TEST_F(CommandLineSwitches, ReturnSwitchMakesTheArchiveWindowTheMainWindow) {
    const fs::path first = archive("first.qvr");
    start({"-Y", first.string()});
    ASSERT_TRUE(archiveWindow().isVisible());
    fs::create_directories(dir.path() / "out1");
    dialogs.expectFolder((dir.path() / "out1").string());
    archiveWindow().Button2Click();
    ASSERT_TRUE(waitUntil([&] { return progress().lastResult().has_value(); }, 30000));
    progress().SpeedButton1Click();
    EXPECT_TRUE(archiveWindow().isVisible());
    EXPECT_TRUE(program->extractWindows().context().run.archiveIsMain);
    bool closed = false;
    QObject::connect(&main(), &gui::Tquindrellf::closed, [&] { closed = true; });
    archiveWindow().Button3Click();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(ended.has_value());
}

}  // namespace
}  // namespace quindrell::testing

namespace quindrell::testing {
namespace {

// "-X" on foreign archives: the same tree as the tool that made them extracts, and the statuses.
TEST_F(CommandLineProgram, ForeignArchivesExtractBesideThemselves) {
    ASSERT_EQ(run("(cd src && zip -qr ../z.zip .) && tar -czf t.tar.gz src && genisoimage -quiet -J -o i.iso src"), 0);
    std::string err;
    ASSERT_EQ(extract("-X z.zip", &err), 0) << err;
    EXPECT_EQ(run("diff -r src z"), 0);
    ASSERT_EQ(extract("-X t.tar.gz", &err), 0) << err;
    EXPECT_EQ(run("diff -r src t.tar/src"), 0);
    ASSERT_EQ(extract("-X i.iso", &err), 0) << err;
    EXPECT_EQ(run("diff -r src i"), 0);

    // A CRC mismatch: the file is reported, the status is 1.
    ASSERT_EQ(run("(cd src && zip -q0 -r ../stored.zip .)"), 0);
    ASSERT_EQ(run("python3 -c \"d=open('stored.zip','rb').read();i=d.find(b'tttt');"
                  "open('bad.zip','wb').write(d[:i]+b'TTTT'+d[i+4:])\""), 0);
    EXPECT_EQ(extract("-X bad.zip", &err), 1) << err;
    EXPECT_NE(err.find("text.txt"), std::string::npos) << err;
    // Not a ZIP archive at all.
    writeFile(dir.path() / "junk.zip", "not an archive at all");
    EXPECT_EQ(extract("-X junk.zip", &err), 2) << err;
    // A symbolic link where the folder would go: nothing is written through it.
    fs::remove_all(dir.path() / "z");
    fs::create_directories(dir.path() / "elsewhere");
    fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "z");
    EXPECT_EQ(extract("-X z.zip", &err), 2) << err;
    EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere"));
}

// TAR as people make it, and damaged: qvr-bench extract and "-X" give the same status and the same
// files, those tar itself extracts (or, for a header wiped whole, where tar stops, those it
// recovers when only the header's first byte is gone). The second volume of a multi-volume set
// starts with a file continued from the first: named, not extracted, status 1. Nothing to extract
// (a tar of a folder and a link, an empty tar) and data that do not decompress from their start
// (xz data named .tgz, a gzip of plain text, a one-block bzip2 file with a changed byte) are
// status 2 in both, as in qvr-bench list.
TEST_F(CommandLineProgram, TarDialectsAndDamageExtractAlikeByBenchAndX) {
    ASSERT_EQ(run("truncate -s 2M src/sparse && printf end >> src/sparse && "
                  "tar -C src -cf dot.tar . && tar -C src -czf dotz.tgz . && bsdtar -C src -cjf dotj.tbz2 . && "
                  "tar --sparse --format=gnu -C src -czf sg.tgz . && tar --sparse --format=pax -C src -cjf sp.tbz2 . && "
                  "python3 -c \"\nimport tarfile\nt = tarfile.open('dot.tar')\n"
                  "m = t.getmember('./noise.bin')\n"
                  "d = bytearray(open('dot.tar', 'rb').read())\nd[m.offset] = 0\nopen('zb.tar', 'wb').write(d)\n"
                  "d[m.offset:m.offset + 512] = bytes(512)\nopen('zs.tar', 'wb').write(d)\n\" && "
                  "gzip -c zb.tar > zb.tgz && bzip2 -c zs.tar > zs.tbz2 && "
                  "mkdir recovered && tar -C recovered -xf zb.tar; test -d recovered/sub"),
              0);
    ASSERT_EQ(run("(cd src && tar -c -M -L 300 -f ../v1.tar -f ../v2.tar sub/text.txt noise.bin sub/deeper/exact.bin empty) && "
                  "mkdir v2ref && tar -C v2ref -xf v2.tar; test -f v2ref/sub/deeper/exact.bin && "
                  "mkdir -p l/d && ln -s nowhere l/d/link && tar -C l -cf links.tar d && tar -cf empty.tar -T /dev/null && "
                  "echo data | xz > xz.tgz && echo 'plain text' | gzip > text.gz && tar -C src -cjf one.tbz2 empty && "
                  "python3 -c \"d = bytearray(open('one.tbz2', 'rb').read()); d[20] ^= 0xFF; open('one.tbz2', 'wb').write(d)\""),
              0);
    const std::string noFiles(common::DT(common::msg::ZIP_TEXTO4)),
        undecompressible(common::DT(common::msg::ZIP_TEXTO9));
    const struct {
        const char* archive;
        const char* folder;  // where "-X" puts it
        int status;
        const char* tree;    // what it must hold
        std::string said = {};
    } cases[] = {
        {"dot.tar", "dot", 0, "src"},
        {"dotz.tgz", "dotz", 0, "src"},
        {"dotj.tbz2", "dotj", 0, "src"},
        {"sg.tgz", "sg", 0, "src"},
        {"sp.tbz2", "sp", 0, "src"},
        {"zb.tgz", "zb", 1, "recovered"},
        {"zs.tbz2", "zs", 1, "recovered"},
        {"v2.tar", "v2", 1, "v2ref", std::string(common::DT(extract::foreign_msg::ContinuedFromVolume)) + "noise.bin"},
        {"links.tar", "links", 2, nullptr, noFiles},
        {"empty.tar", "empty", 2, nullptr, noFiles},
        {"xz.tgz", "xz", 2, nullptr, undecompressible},
        {"text.gz", "text", 2, nullptr, undecompressible},
        {"one.tbz2", "one", 2, nullptr, undecompressible},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        expectAlike(c.archive, c.folder, c.status, c.tree, c.said);
    }
    // The sparse file stays sparse.
    EXPECT_EQ(run("test $(du -k sg/sparse | cut -f1) -lt 100 && test $(du -k bench/sp/sparse | cut -f1) -lt 100"), 0);
}

// Damaged and awkward foreign archives end with the same status and the same files from `qvr-bench
// extract` and from "-X": a ZIP entry shorter than recorded and one whose local header names it
// otherwise; an image whose Joliet folder has a "." record of length 0, one whose root and path
// tables declare some 4 GB (a sparse file of 4.4 GB), and one holding a file and a folder "ABC";
// an empty image and a ZIP archive whose comment holds an end record that leads nowhere, which
// both drivers and qvr-bench list leave with status 2.
TEST_F(CommandLineProgram, ForeignArchivesEndAlikeInBothDrivers) {
    const std::string craft = "/usr/bin/python3 " + quoted(fs::path(QUINDRELL_TEST_DATA) / "foreign" / "craft_zip.py");
    ASSERT_EQ(run(craft + " short.zip short-deflate && " + craft + " renamed.zip other-local-name"), 0);
    ASSERT_EQ(run("mkdir -p x/ABC && echo f > x/abc && echo g > x/ABC/x.txt && genisoimage -quiet -o dotdir.iso x"
                  " && genisoimage -quiet -J -R -o i.iso src"),
              0);
    // The Joliet folder "sub" loses the length of its "." record; the root and the path tables of
    // the other copy declare 0xF0000000 bytes, in both byte orders.
    std::string bytes = readFile(dir.path() / "i.iso");
    common::MemorySource source({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    formats::TISO_FOR iso;
    ASSERT_EQ(formats::ISO_LEER_ISO(source, iso), formats::ISO_OK);
    std::string damaged = bytes, huge = bytes;
    for (const auto& d : iso.directories2)
        if (d.fullPath == "sub") damaged[std::size_t{2048} * d.extent] = 0;
    writeFile(dir.path() / "dot.iso", damaged);
    auto both = [&](std::size_t at) {
        for (int i = 0; i < 4; ++i) huge[at + i] = huge[at + 7 - i] = static_cast<char>(i == 3 ? 0xF0 : 0);
    };
    for (std::size_t descriptor : {32768u, 34816u}) {
        both(descriptor + 132);
        both(descriptor + 156 + 10);
    }
    both(std::size_t{2048} * iso.directories1[0].extent + 10);
    both(std::size_t{2048} * iso.directories2[0].extent + 10);
    writeFile(dir.path() / "huge.iso", huge);
    fs::resize_file(dir.path() / "huge.iso", 4400000000u);

    // Nothing to extract, and an end record in the archive's comment that leads nowhere.
    ASSERT_EQ(run("mkdir nothing && genisoimage -quiet -o empty.iso nothing && /usr/bin/python3 -c \"\nimport struct, zipfile\n"
                  "z = zipfile.ZipFile('fake.zip', 'w')\nz.writestr('a.txt', 'hello' * 10)\n"
                  "z.comment = b'PK\\\\x05\\\\x06' + struct.pack('<HHHHIIH', 0, 0, 1, 1, 46, 0, 0)\nz.close()\n\""),
              0);

    struct Case {
        const char* stem;
        const char* extension;
        int status;
        bool written;  // files come out (else nothing is done)
        std::string said = {};
    };
    const Case cases[] = {{"short", ".zip", 1, true},
                          {"renamed", ".zip", 0, true},
                          {"dot", ".iso", 1, true},
                          {"huge", ".iso", 0, true},
                          {"dotdir", ".iso", 0, true},
                          {"empty", ".iso", 2, false, std::string(common::DT(common::msg::ZIP_TEXTO4))},
                          {"fake", ".zip", 2, false, std::string(common::DT(common::msg::ZIP_TEXTO3))}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stem);
        expectAlike(std::string(c.stem) + c.extension, c.stem, c.status, c.written ? ("bench/" + std::string(c.stem)).c_str() : nullptr,
                    c.said);
    }
    EXPECT_EQ(run("diff -r src dot && diff -r src huge"), 0);
    EXPECT_EQ(readFile(dir.path() / "dotdir" / "ABC.dir" / "X.TXT"), "g\n");
}

}  // namespace
}  // namespace quindrell::testing
