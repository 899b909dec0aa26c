// Every qvr-bench command on an intact, a damaged and an unreadable input, against the table of exit
// statuses in the README: 0 done as asked with every entry intact, 1 the run went through with
// something not as asked, 2 nothing done (a usage error, an input that cannot be read); check,
// request, answer, rebuild, n4m-read and wipe keep their own figures.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/archive_maker.h"
#include "support/temp_dir.h"

namespace quindrell::testing {
namespace {

namespace fs = std::filesystem;

// Prepares one set of inputs in a temporary folder, then runs a table of qvr-bench commands in
// that folder and compares their exit statuses. The preparation must succeed step by step, because
// later rows use the damaged archive, the request, the answer and the recovery file it leaves. The
// rows run in order and some depend on it: the second wipe expects 1 because the first has removed
// the file. Rows that write an output use names of their own, so no row meets the result of
// another. The archive rebuilt by one row is checked after the loop.
TEST(BenchStatus, EveryCommandOnIntactDamagedAndUnreadableInputs) {
    const fs::path bench = benchProgram();
    ASSERT_TRUE(fs::exists(bench)) << bench << " is not built";
    TempDir dir;
    // The content is larger than one block, so the damage below can hit the second block while the
    // first stays intact.
    writeFile(dir / "src/noise.bin", noiseBytes(300000, 1));
    writeFile(dir / "src/small.txt", "small");
    writeFile(dir / "wipe-me", "to be wiped");
    const std::string b = "'" + bench.string() + "' ";
    // For the preparation steps: each runs inside the temporary folder and has to exit with 0, and
    // the command with its output is printed if it does not.
    auto sh = [&](const std::string& line) {
        int status = -1;
        const std::string out = runCommand("cd '" + dir.path().string() + "' && " + line + " 2>&1", &status);
        EXPECT_EQ(status, 0) << line << "\n" << out;
    };
    sh(b + "create intact.qvr src >/dev/null");
    // A byte of the second block of noise.bin flipped; the archive's data start at the header's
    // offset 119.
    sh("cp intact.qvr damaged.qvr && /usr/bin/python3 -c \"import struct;f=open('damaged.qvr','r+b');b=f.read();"
       "s=struct.unpack_from('<I',b,119)[0];p=s+70000;f.seek(p);f.write(bytes([b[p]^0x55]))\"");
    // These 21 bytes serve as the unreadable input for every command that is tested with one,
    // whatever kind of file that command expects.
    writeFile(dir / "junk.qvr", "not an archive at all");
    // The first 4000 bytes of a TAR that holds a 300000-byte file, so the archive begins well and
    // ends inside its contents.
    sh("/usr/bin/python3 -c \"import tarfile\nwith tarfile.open('whole.tar', 'w') as t: t.add('src')\" && "
       "head -c 4000 whole.tar > cut.tar");
    // The request lists what damaged.qvr lacks and the answer is drawn from the intact copy; the
    // answer and rebuild rows below need both files.
    sh(b + "request damaged.qvr req.tvz >/dev/null && " + b + "answer req.tvz intact.qvr ans.tvq >/dev/null");
    // bad.n4m differs from the good file in one bit of its third byte from the end.
    sh(b + "n4m intact.qvr --recovery intact.n4m >/dev/null && cp intact.n4m bad.n4m && "
       "/usr/bin/python3 -c \"f=open('bad.n4m','r+b');b=f.read();f.seek(len(b)-3);f.write(bytes([b[-3]^1]))\"");
    // Without --recovery the command prints its link; the n4m-read row takes the first line of
    // this output as its argument.
    const std::string link = runCommand("cd '" + dir.path().string() + "' && " + b + "n4m intact.qvr");

    const struct {
        const char* what;
        std::string args;
        int status;
    } cases[] = {
        {"help", "--help", 0},
        {"a command's help", "extract --help", 0},
        {"unknown command", "frobnicate", 2},
        {"create", "create new.qvr src", 0},
        {"create, usage", "create new2.qvr", 2},
        {"zip", "zip new.zip src", 0},
        {"zip, usage", "zip new2.zip", 2},
        {"list, intact", "list intact.qvr", 0},
        {"list, damaged block (not read by list)", "list damaged.qvr", 0},
        {"list, TAR cut short", "list cut.tar", 1},
        {"list, unreadable", "list junk.qvr", 2},
        {"list, missing", "list missing.qvr", 2},
        {"extract, intact", "extract intact.qvr x1", 0},
        {"extract, damaged", "extract damaged.qvr x2", 1},
        {"extract, TAR cut short", "extract cut.tar x3", 1},
        {"extract, unreadable", "extract junk.qvr x4", 2},
        {"extract, missing", "extract missing.qvr x5", 2},
        {"extract, usage", "extract intact.qvr", 2},
        {"check, intact", "check intact.qvr", 0},
        {"check, damaged", "check damaged.qvr", 1},
        {"check, unreadable", "check junk.qvr", 2},
        {"n4m, intact", "n4m intact.qvr --recovery r.n4m", 0},
        {"n4m, damaged", "n4m damaged.qvr --recovery d.n4m", 1},
        {"n4m, unreadable", "n4m junk.qvr", 2},
        {"n4m-read, intact", "n4m-read intact.n4m", 0},
        {"n4m-read, damaged", "n4m-read bad.n4m", 2},
        {"n4m-read, unreadable", "n4m-read junk.qvr", 2},
        {"n4m-read, a link", "n4m-read '" + link.substr(0, link.find('\n')) + "'", 0},
        {"request, intact (nothing to request)", "request intact.qvr r1.tvz", 1},
        {"request, damaged", "request damaged.qvr r2.tvz", 0},
        {"request, unreadable", "request junk.qvr r3.tvz", 2},
        {"answer, intact copy", "answer req.tvz intact.qvr a1.tvq", 0},
        {"answer, damaged copy", "answer req.tvz damaged.qvr a2.tvq", 2},
        {"answer, unreadable request", "answer junk.qvr intact.qvr a3.tvq", 2},
        {"rebuild, damaged with its answer", "rebuild damaged.qvr ans.tvq fixed.qvr", 0},
        {"rebuild, unreadable answer", "rebuild damaged.qvr junk.qvr fixed2.qvr", 2},
        {"wipe, a file", "wipe wipe-me", 0},
        {"wipe, a file that is not there", "wipe wipe-me", 1},
        {"wipe, usage", "wipe", 2},
        {"iso-head", "iso-head head.iso SYS VOL 1000000", 0},
        {"iso-head, bad size", "iso-head head2.iso SYS VOL lots", 2},
    };
    // The input comes from /dev/null, so a command that asked a question would meet the end of the
    // input instead of waiting for a terminal.
    for (const auto& c : cases) {
        int status = -1;
        const std::string out =
            runCommand("cd '" + dir.path().string() + "' && " + b + c.args + " </dev/null >/dev/null 2>&1", &status);
        EXPECT_EQ(status, c.status) << c.what << ": qvr-bench " << c.args;
    }
    // The rebuilt archive is intact again.
    int status = -1;
    // A status of 0 from rebuild does not prove the content, so the result goes through the
    // integrity check, the command that gives 1 for damaged.qvr.
    runCommand("cd '" + dir.path().string() + "' && " + b + "check fixed.qvr >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace quindrell::testing
