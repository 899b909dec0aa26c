// Command-line extraction: the built program run headless on archives made by qvr-bench, its exit
// status and the tree it leaves (compared with diff and python3), and the switches inside one run
// of the program body with scripted dialogs.

#include <cstdlib>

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
        bench_ = kBinaryDir / "bench" / "qvr-bench";
        if (!fs::exists(program_)) GTEST_SKIP() << program_ << " is not built";
        if (!fs::exists(bench_)) GTEST_SKIP() << bench_ << " is not built (QUINDRELL_BENCH=OFF)";
        // The program starts on a fresh account in English; compare its texts in that language.
        IDI_CARGAR();
        IDI_CAMBIA(LANG_ENG);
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

TEST_F(CommandLineProgram, ProtectedFilesWithoutThePassPhraseAreSkipped) {
    writeFile(dir.path() / "locked.txt", "locked");
    create("--pass1 'some phrase' --protected locked.txt arc.qvr src/noise.bin");
    std::string err;
    EXPECT_EQ(extract("-X arc.qvr", &err), 1) << err;
    EXPECT_NE(err.find(DT(msg::DESC_TEXTO10)), std::string::npos) << err;
    EXPECT_EQ(readFile(dir.path() / "arc" / "noise.bin"), readFile(src_ / "noise.bin"));
    EXPECT_FALSE(fs::exists(dir.path() / "arc" / "locked.txt"));
    // A second run refuses to overwrite what the first one wrote.
    EXPECT_EQ(extract("-X arc.qvr", &err), 1) << err;
    EXPECT_NE(err.find("noise.bin"), std::string::npos) << err;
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

// The switches inside the program body, with the end of the program recorded instead.
class CommandLineSwitches : public FrameFixture {
protected:
    // Starts the program with `args`; the end of a command-line run is recorded in `ended`.
    void start(const std::vector<std::string>& args) {
        writeQuietSettings();
        startProgram(args);
        program->extractWindows().context().endProgram = [this](int status) { ended = status; };
        finishStartup();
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
};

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
