// qvr-bench create and zip end to end: what goes into an archive comes back out of it under its own
// name, byte for byte, or the run names the file in a log line and ends with a non-zero status.
// Also the pass phrases, the numbers on the command line, SIGINT/SIGTERM, two runs writing one
// volume set, a full disk and the escaping of the names they print.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using quindrell::testing::benchProgram;
using quindrell::testing::readFile;
using quindrell::testing::runCommand;
using quindrell::testing::shellWord;
using quindrell::testing::TempDir;
using quindrell::testing::writeFile;

struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs qvr-bench with `args` in the folder `dir`; its output goes through files of `logs`.
Outcome bench(const fs::path& dir, const std::vector<std::string>& args, const TempDir& logs) {
    std::string line = "cd " + shellWord(dir.string()) + " && " + shellWord(benchProgram().string());
    for (const std::string& a : args) line += " " + shellWord(a);
    line += " > " + shellWord((logs / "out").string()) + " 2> " + shellWord((logs / "err").string());
    Outcome r;
    runCommand(line, &r.status);
    r.out = readFile(logs / "out");
    r.err = readFile(logs / "err");
    return r;
}

// The regular files below `root` (links not followed), by their path relative to it.
std::map<std::string, std::string> filesBelow(const fs::path& root) {
    std::map<std::string, std::string> files;
    if (!fs::exists(root)) return files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && !e.is_symlink()) files[fs::relative(e.path(), root).string()] = readFile(e.path());
    return files;
}

bool hasPart(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".part") return true;
    return false;
}

#define REQUIRE_BENCH() ASSERT_TRUE(fs::exists(benchProgram())) << benchProgram() << " is not built"

}  // namespace

// Every case through qvr-bench create + extract and qvr-bench zip + unzip: the files that come
// back are exactly those expected, byte for byte; every file left out is named (escaped) on
// standard error, and then the status is 1.
TEST(QvrBenchCreate, WhatGoesInComesBackOrIsNamed) {
    REQUIRE_BENCH();
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;  // made under the case's folder
        std::vector<std::pair<std::string, std::string>> links;  // name -> target
        std::vector<std::string> args;
        std::map<std::string, std::string> back;
        std::vector<std::string> lines;
        int status;
    };
    const std::string ctl = "Left out, its name holds a control character, which extraction refuses: ";
    const std::string utf = "Left out, its name is not valid UTF-8, so it could not be stored as it is: ";
    const std::vector<Case> cases = {
        {"two files under one name", {{"a/in/x", "A"}, {"b/in/x", "B"}}, {}, {"a/in", "b/in"}, {{"in/x", "A"}},
         {"Warning: The name [in/x] is already in the archive; this file is not stored: [b/in/x]"}, 1},
        {"a tab", {{"t/ok", "ok"}, {"t/x\ty", "1"}}, {}, {"t"}, {{"t/ok", "ok"}}, {ctl + "[t/x\\x09y]"}, 1},
        {"a line break", {{"t/ok", "ok"}, {"t/x\ny", "1"}}, {}, {"t"}, {{"t/ok", "ok"}}, {ctl + "[t/x\\x0ay]"}, 1},
        {"an escape", {{"t/x\x1b[31my", "1"}, {"t/z", "z"}}, {}, {"t"}, {{"t/z", "z"}}, {ctl + "[t/x\\x1b[31my]"}, 1},
        {"two names that are not UTF-8", {{"t/\xf1", "1"}, {"t/\xf2", "2"}, {"t/ok", "ok"}}, {}, {"t"},
         {{"t/ok", "ok"}}, {utf + "[t/\\xf1]", utf + "[t/\\xf2]"}, 1},
        {"a backslash", {{"t/x\\y", "1"}, {"t/ok", "ok"}}, {}, {"t"}, {{"t/ok", "ok"}},
         {"Left out, its name holds a \"\\\", which archives take as a folder separator: [t/x\\y]"}, 1},
        {"a link to a folder, sorted first", {{"tree/sub/file.txt", "f"}}, {{"tree/a_link", "sub"}}, {"tree"},
         {{"tree/a_link/file.txt", "f"}, {"tree/sub/file.txt", "f"}}, {}, 0},
        {"hidden entries", {{"h/.hidden", "1"}, {"h/.dir/x", "2"}, {"h/seen", "3"}}, {}, {"h"}, {{"h/seen", "3"}},
         {"Info: Files and folders whose names begin with \".\" are left out: 2"}, 0},
    };
    for (const char* command : {"create", "zip"}) {
        TempDir dir, logs;
        const Outcome r = bench(dir.path(), {command, "out", "missing"}, logs);
        EXPECT_EQ(r.status, 2) << "nothing is packed while a named path is missing";
        EXPECT_EQ(r.err, "qvr-bench " + std::string(command) + ": [missing] is not a file or a directory.\n");
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
    for (const Case& c : cases) {
        for (const bool zip : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (zip ? " (zip)" : " (qvr)"));
            TempDir dir, logs;
            for (const auto& [name, bytes] : c.files) writeFile(dir / name, bytes);
            for (const auto& [name, target] : c.links) fs::create_directory_symlink(target, dir / name);
            std::vector<std::string> args{zip ? "zip" : "create", zip ? "out.zip" : "out.qvr"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            const Outcome made = bench(dir.path(), args, logs);
            EXPECT_EQ(made.status, c.status) << made.err;
            for (const std::string& line : c.lines) EXPECT_NE(made.err.find("  " + line + "\n"), std::string::npos) << made.err;
            EXPECT_EQ(made.err.find('\x1b'), std::string::npos) << "a raw escape reached the terminal";
            const fs::path dest = dir / "back";
            int status = -1;
            if (zip) {
                runCommand("unzip -tq " + shellWord((dir / "out.zip").string()) + " > /dev/null", &status);
                EXPECT_EQ(status, 0);
                runCommand("unzip -q " + shellWord((dir / "out.zip").string()) + " -d " + shellWord(dest.string()), &status);
            } else {
                status = bench(dir.path(), {"extract", "out.qvr", "back"}, logs).status;
            }
            EXPECT_EQ(status, 0);
            EXPECT_EQ(filesBelow(dest), c.back);
        }
    }
}

// Pass phrases that no reader would take back, or that other phrases would match, are refused
// before anything is written (status 2); readers refuse a phrase that is not UTF-8 (2) and say
// when a phrase opens nothing (1).
TEST(QvrBenchCreate, PassPhrasesAreCheckedBeforeAnythingIsWritten) {
    REQUIRE_BENCH();
    TempDir dir, logs;
    writeFile(dir / "d/f", "secret");
    const std::string notUtf8 = "clave\xf1";
    const std::vector<std::vector<std::string>> refused = {
        {"--pass2", "x", "--invisible", "d"},
        {"--protected", "d"},
        {"--invisible", "d"},
        {"--pass2", "\xe2\x82\xac", "--invisible", "d"},
        {"--pass1", notUtf8, "--protected", "d"},
    };
    for (const auto& opts : refused) {
        std::vector<std::string> args{"create", "x.qvr"};
        args.insert(args.end(), opts.begin(), opts.end());
        const Outcome r = bench(dir.path(), args, logs);
        EXPECT_EQ(r.status, 2) << opts[1] << "\n" << r.err;
        EXPECT_NE(r.err.find("  "), std::string::npos) << "the reason is logged";
        EXPECT_FALSE(fs::exists(dir / "x.qvr"));
        EXPECT_FALSE(hasPart(dir.path()));
    }
    ASSERT_EQ(bench(dir.path(), {"create", "p.qvr", "--pass1", "clave uno", "--protected", "d"}, logs).status, 0);
    for (const char* command : {"list", "extract"}) {
        std::vector<std::string> args{command, "p.qvr"};
        if (std::string(command) == "extract") args.push_back("out");
        args.insert(args.end(), {"--pass1", "clave uno\xf1"});
        const Outcome r = bench(dir.path(), args, logs);
        EXPECT_EQ(r.status, 2) << command;
        EXPECT_NE(r.err.find("not valid UTF-8"), std::string::npos) << r.err;
    }
    const Outcome wrong = bench(dir.path(), {"list", "p.qvr", "--pass1", "WRONG"}, logs);
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.out, "6\tUNKNOWN\t*ENC*\n");
    EXPECT_EQ(wrong.err, "qvr-bench list: The first pass phrase does not open the protected names; they stay "
                         "enciphered and their files are not extracted.\n");
    const Outcome right = bench(dir.path(), {"list", "p.qvr", "--pass1", "clave uno"}, logs);
    EXPECT_EQ(right.status, 0);
    EXPECT_EQ(right.out, "6\tUNKNOWN\td/f\n");
}

// Every number on the command line is taken only whole and in range: anything else is a usage
// error (status 2) before anything is done. The first value of each row is a good one.
TEST(QvrBenchCreate, NumbersAreTakenOnlyWholeAndInRange) {
    REQUIRE_BENCH();
    TempDir dir, logs;
    writeFile(dir / "f", "data");
    ASSERT_EQ(bench(dir.path(), {"create", "a.qvr", "f"}, logs).status, 0);
    struct Row {
        std::vector<std::string> before, after;  // around the value
        const char* good;
    };
    const std::vector<Row> rows = {
        {{"create", "o.qvr", "--workers"}, {"f"}, "4"},
        {{"create", "o.qvr", "--volume"}, {"f"}, "4000"},
        {{"create", "o.qvr", "--priority"}, {"f"}, "4"},
        {{"zip", "o.zip", "--workers"}, {"f"}, "4"},
        {{"zip", "o.zip", "--level"}, {"f"}, "4"},
        {{"zip", "o.zip", "--priority"}, {"f"}, "4"},
        {{"extract", "a.qvr", "out", "--workers"}, {}, "4"},
        {{"extract", "a.qvr", "out", "--priority"}, {}, "4"},
        {{"wipe", "--level"}, {"w"}, "4"},
        {{"iso-head", "o.iso", "SYS", "VOL"}, {}, "4"},
    };
    const std::vector<std::string> bad = {"1M", "4x", " 4", "+4", "4 ", "", "0x4", "4.0", "-4",
                                          "99999999999999999999999"};
    for (const Row& row : rows) {
        for (std::size_t i = 0; i <= bad.size(); ++i) {
            const std::string value = i == 0 ? row.good : bad[i - 1];
            SCOPED_TRACE(row.before.back() + " '" + value + "'");
            writeFile(dir / "w", "to wipe");
            for (const char* out : {"o.qvr", "o.0001.qvr", "o.zip", "o.iso"}) fs::remove(dir / out);
            fs::remove_all(dir / "out");
            std::vector<std::string> args = row.before;
            args.push_back(value);
            args.insert(args.end(), row.after.begin(), row.after.end());
            const Outcome r = bench(dir.path(), args, logs);
            if (i == 0) {
                EXPECT_EQ(r.status, 0) << r.err;
                continue;
            }
            EXPECT_EQ(r.status, 2) << r.err;
            EXPECT_FALSE(r.err.empty());
            for (const char* out : {"o.qvr", "o.0001.qvr", "o.zip", "o.iso", "out"}) EXPECT_FALSE(fs::exists(dir / out)) << out;
            EXPECT_TRUE(fs::exists(dir / "w"));
        }
    }
}

// SIGINT or SIGTERM while a creation runs cancels it: a cancelled line, the hidden part file
// removed, no archive, status 1.
TEST(QvrBenchCreate, SignalsCancelTheJob) {
    REQUIRE_BENCH();
    TempDir dir;
    int status = -1;
    runCommand("head -c 50331648 /dev/urandom > " + shellWord((dir / "big.bin").string()), &status);
    ASSERT_EQ(status, 0);
    struct Case {
        const char* command;
        const char* output;
        const char* signal;
    };
    for (const Case& c : {Case{"create", "big.qvr", "INT"}, Case{"zip", "big.zip", "TERM"},
                          Case{"create", "big.qvr --volume 1000000", "TERM"}}) {
        SCOPED_TRACE(std::string(c.command) + " " + c.signal);
        // The signal goes once the job's part file exists; 48 MiB of noise on one worker take far
        // longer than that.
        const std::string script = "cd " + shellWord(dir.path().string()) + " && { " + shellWord(benchProgram().string()) +
                                   " " + c.command + " " + c.output + " --workers 1 big.bin > out.txt 2> err.txt & pid=$!; i=0; "
                                   "while ! ls -A | grep -q '\\.part$' && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done; "
                                   "kill -" + c.signal + " $pid; wait $pid; echo $?; }";
        EXPECT_EQ(runCommand(script), "1\n");
        const std::string err = readFile(dir / "err.txt");
        EXPECT_NE(err.find("  Info: Process cancelled by the user.\n"), std::string::npos) << err;
        EXPECT_NE(err.find("cancelled\n"), std::string::npos) << err;
        // A set cancelled while a volume is being finished keeps that volume and starts no other:
        // then nothing unfinished is left to delete.
        const bool set = std::string_view(c.output).find("--volume") != std::string_view::npos;
        if (!set) {
            EXPECT_NE(err.find("Info: The incomplete archive has been deleted"), std::string::npos) << err;
        }
        // Volumes of a set that were finished before the signal keep their names; nothing else stays.
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(dir.path())) {
            const std::string name = e.path().filename().string();
            const bool finishedVolume = set && name.size() == 12 && name.starts_with("big.") && name.ends_with(".qvr");
            if (finishedVolume) fs::remove(e.path());
            else left.push_back(name);
        }
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"big.bin", "err.txt", "out.txt"}));
        fs::remove(dir / "err.txt");
        fs::remove(dir / "out.txt");
    }
}

// Two creations of one volume set: one that starts while another writes the set stops before
// any volume of its own takes a name; two started at once never leave a set mixed of both.
TEST(QvrBenchCreate, TwoCreationsOfOneVolumeSet) {
    REQUIRE_BENCH();
    TempDir dir, logs;
    int status = -1;
    runCommand("cd " + shellWord(dir.path().string()) +
                   " && head -c 25165824 /dev/urandom > a.bin && head -c 25165824 /dev/urandom > b.bin",
               &status);
    ASSERT_EQ(status, 0);
    const std::string bench = shellWord(benchProgram().string());
    const std::string cd = "cd " + shellWord(dir.path().string()) + " && ";
    auto setHolds = [&](const std::string& input) {
        TempDir out;
        const Outcome check = ::bench(dir.path(), {"check", "s.0001.qvr"}, logs);
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        const Outcome back = ::bench(dir.path(), {"extract", "s.0001.qvr", out.path().string()}, logs);
        EXPECT_EQ(back.status, 0) << back.err;
        return readFile(out / input) == readFile(dir / input);
    };

    // One after the other has begun.
    const std::string script = cd + "{ " + bench + " create s.qvr --volume 4000000 --workers 1 a.bin > a.out 2> a.err & "
                               "pid=$!; i=0; while ! ls -A | grep -q '^\\.s\\.0001\\.qvr\\..*\\.part$' && [ $i -lt 2000 ]; "
                               "do sleep 0.01; i=$((i+1)); done; " +
                               bench + " create s.qvr --volume 4000000 --workers 1 b.bin > b.out 2> b.err; echo $?; "
                               "wait $pid; echo $?; }";
    EXPECT_EQ(runCommand(script), "1\n0\n");
    EXPECT_NE(readFile(dir / "b.err").find("ERROR: Another creation is writing this volume set at the same time; "
                                           "this one stops and names no volume: [s.0001.qvr]"),
              std::string::npos)
        << readFile(dir / "b.err");
    EXPECT_TRUE(setHolds("a.bin")) << "the set is not the first creation's";

    // Both at once, over the set of the first run: a run that ends with status 0 leaves its own
    // set whole (when both do, they did not overlap and the later one's set is there).
    for (int round = 0; round < 3; ++round) {
        const std::string both = cd + "{ " + bench + " create s.qvr --volume 4000000 --workers 2 a.bin > a.out 2> a.err & "
                                 "pa=$!; " + bench + " create s.qvr --volume 4000000 --workers 2 b.bin > b.out 2> b.err & "
                                 "pb=$!; wait $pa; echo $?; wait $pb; echo $?; }";
        const std::string statuses = runCommand(both);
        SCOPED_TRACE(statuses);
        ASSERT_TRUE(statuses == "0\n0\n" || statuses == "0\n1\n" || statuses == "1\n0\n" || statuses == "1\n1\n");
        EXPECT_FALSE(hasPart(dir.path()));
        if (statuses == "0\n1\n") {
            EXPECT_TRUE(setHolds("a.bin"));
        } else if (statuses == "1\n0\n") {
            EXPECT_TRUE(setHolds("b.bin"));
        } else if (statuses == "0\n0\n") {
            EXPECT_TRUE(setHolds("a.bin") || setHolds("b.bin"));
        }
    }
}

// A full disk: the log says why the job stopped, that the unfinished archive was deleted before it
// took its name, and nothing about a cancel; a file already under that name is unchanged. (A
// small tmpfs, mounted by root; skipped otherwise.)
TEST(QvrBenchCreate, FullDiskSaysWhatHappened) {
    REQUIRE_BENCH();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a tmpfs mount";
    TempDir dir, logs;
    fs::create_directories(dir / "full");
    int status = -1;
    runCommand("mount -t tmpfs -o size=1m tmpfs " + shellWord((dir / "full").string()) + " 2>&1", &status);
    if (status != 0) GTEST_SKIP() << "tmpfs cannot be mounted here";
    struct Unmount {
        fs::path at;
        ~Unmount() { runCommand("umount " + shellWord(at.string())); }
    } unmount{dir / "full"};
    runCommand("head -c 4194304 /dev/urandom > " + shellWord((dir / "noise.bin").string()), &status);
    for (const char* command : {"create", "zip"}) {
        SCOPED_TRACE(command);
        writeFile(dir / "full/keep.qvr", "the user's own file");
        const Outcome r = bench(dir.path(), {command, "full/keep.qvr", "noise.bin"}, logs);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("ERROR: There is not enough space on the disk [\"" + (dir / "full").string() + "\"]"),
                  std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("cancelled by the user"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("has been deleted successfully"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Info: The incomplete archive has been deleted; it had not taken the name "
                             "[full/keep.qvr], so no file of that name has changed."),
                  std::string::npos) << r.err;
        EXPECT_EQ(readFile(dir / "full/keep.qvr"), "the user's own file");
        EXPECT_FALSE(hasPart(dir / "full"));
    }
}

// Names the commands print are escaped: the volume headers of check, the file named to n4m-read.
TEST(QvrBenchCreate, PrintedNamesAreEscaped) {
    REQUIRE_BENCH();
    TempDir dir, logs;
    const std::string odd = "e\x1b[2Jd";
    int status = -1;
    runCommand("head -c 200000 /dev/urandom > " + shellWord((dir / "f").string()), &status);
    fs::create_directories(dir / odd);
    ASSERT_EQ(bench(dir.path(), {"create", odd + "/s.qvr", "--volume", "70000", "f"}, logs).status, 0);
    const Outcome check = bench(dir.path(), {"check", odd + "/s.0001.qvr"}, logs);
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_NE(check.out.find("e\\x1b[2Jd/s.0002.qvr:\n"), std::string::npos) << check.out;
    EXPECT_EQ(check.out.find('\x1b'), std::string::npos);
    const Outcome missing = bench(dir.path(), {"n4m-read", odd + ".bmp"}, logs);
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "qvr-bench n4m-read: The file [e\\x1b[2Jd.bmp] does not exist, and the text is not an N4M "
                           "link either.\n");
}
