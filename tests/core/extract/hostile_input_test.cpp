// Extraction of archives that lie: names no file system takes or that would steer a terminal, and
// sets of volumes whose later volumes are damaged or cut short. None of them may pass for a whole
// extraction, and none may stop the files that can be extracted.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "core/common/catalogue.h"
#include "core/extract/extraction_job.h"
#include "core/extract/safe_path.h"
#include "extract_helpers.h"
#include "support/archive_maker.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace quindrell::testing {
namespace {

namespace fs = std::filesystem;
using extract::ExtractionState;

// Builds archives in a temporary folder, extracts them with everything selected, and compares
// three accounts of each run: the result's counters, the log and what lies on disk. A run that
// loses files still ends as Finished, so extractedWhole is asserted apart from the state. The
// escaping test between the two extraction tests checks on its own the form that refused names
// take in the log.
bool hasControlByte(const std::string& s) {
    // Where char is signed, the bytes of UTF-8 text such as "ó" are negative and would count as
    // below 0x20 without the cast.
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// Directories are listed as well as files, so a folder left behind by a refused entry would show.
// The iteration order is unspecified, hence the sort.
std::vector<std::string> treeOf(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(e.path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(HostileNames, RefusedOneByOneWhileEveryOtherFileExtracts) {
    TempDir dir;
    std::string deep;  // twenty components of 250 bytes: each one fits, the path does not
    // 20 * 251 + 1 = 5021 bytes, past Linux's usual limit of 4096 for a path, while each component
    // stays under the 255 allowed for a name.
    for (int i = 0; i < 20; ++i) deep += std::string(250, static_cast<char>('a' + i)) + "/";
    deep += "f";
    const std::string content = noiseBytes(70000, 5);
    ArchiveRequest req;
    req.normal = {{"h0", "long", std::string(5000, 'n')},
                  {"h1", "deep", deep},
                  {"h2", "component", "d/" + std::string(256, 'c') + "/f"},
                  {"h3", "escape", "evil\x1b]0;owned\x07\x1b[2J\nline"},
                  {"h4", "delete", "del\x7f"},
                  {"ok/a.txt", "a"},
                  {"b.bin", content}};
    const auto paths = makeArchive(dir.path(), "h.qvr", req);
    ASSERT_EQ(paths.size(), 1u);
    auto s = openArchive(paths[0]);
    selectEverything(*s);
    ScriptedDialogs dialogs;  // no question may be asked
    const JobRun r = runExtraction(*s, dir / "out", dialogs);
    ASSERT_EQ(r.result.state, ExtractionState::Finished) << joined(r.log);
    // Five refused and two written account for all seven entries of the request.
    EXPECT_EQ(r.result.filesSkipped, 5u);
    EXPECT_EQ(r.result.filesWritten, 2u);
    EXPECT_FALSE(extract::extractedWhole(r.result));
    // No "d" here: refusing "d/ccc.../f" must not leave its parent folder behind.
    EXPECT_EQ(treeOf(dir / "out"), (std::vector<std::string>{"b.bin", "ok", "ok/a.txt"}));
    // Compared inside EXPECT_TRUE so that a failure does not print 70000 bytes of noise.
    EXPECT_TRUE(readFile(dir / "out" / "b.bin") == content);

    const std::string tooLong = " (nombre demasiado largo para el sistema de archivos)";
    EXPECT_TRUE(logHas(r.log, "Rechazado: \"" + std::string(5000, 'n') + "\"" + tooLong));
    EXPECT_TRUE(logHas(r.log, "Rechazado: \"" + deep + "\"" + tooLong));
    EXPECT_TRUE(logHas(r.log, "Rechazado: \"d/" + std::string(256, 'c') + "/f\"" + tooLong));
    EXPECT_TRUE(logHas(r.log,
                       "Rechazado: \"evil\\x1b]0;owned\\x07\\x1b[2J\\x0aline\" (carácter de control en el nombre)"))
        << joined(r.log);
    EXPECT_TRUE(logHas(r.log, "Rechazado: \"del\\x7f\" (carácter de control en el nombre)"));
    // A raw line feed counts too, so a name cannot forge a second log line.
    for (const std::string& line : r.log) EXPECT_FALSE(hasControlByte(line)) << line;
}

// Malformed UTF-8 is escaped byte by byte, and a C1 control has both of its bytes escaped, while
// U+00A0, just past the C1 range, stays. The C1 input is split into two literals because "\x9b1"
// would be read as one longer hex escape.
TEST(HostileNames, EscapingKeepsTextAndMarksEveryControl) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain/name.txt", "plain/name.txt"},
        {"日本語/ファイル", "日本語/ファイル"},
        {"a\x1b[31mb", "a\\x1b[31mb"},
        {"tab\there\r\n", "tab\\x09here\\x0d\\x0a"},
        {"\x7f", "\\x7f"},
        {"c1 \xc2\x9b" "1m", "c1 \\xc2\\x9b1m"},  // U+009B, the one-byte CSI
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},        // U+00A0 is text
        {"bad \xff\xfe utf8 \xe3\x81", "bad \\xff\\xfe utf8 \\xe3\\x81"},
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
    };
    for (const auto& c : cases) EXPECT_EQ(common::escapeForTerminal(c.in), c.out) << c.out;
    // With true as second argument line feeds stay, for text of several lines, but ESC is still
    // escaped.
    EXPECT_EQ(common::escapeForTerminal("two\nlines\x1b", true), "two\nlines\\x1b");
}

TEST(DamagedSet, ALaterVolumeDamagedNeverPassesForAWholeExtraction) {
    TempDir dir;
    ArchiveRequest req;
    // 600000 bytes of noise at 180000 per volume need at least four volumes, so the damaged second
    // one has others after it.
    for (int i = 0; i < 6; ++i) req.normal.push_back({"f" + std::to_string(i), noiseBytes(100000, 40 + i)});
    req.volumeLimit = 180000;
    const auto paths = makeArchive(dir.path(), "set.qvr", req);
    ASSERT_GE(paths.size(), 4u);
    const std::string second = readFile(paths[1]);
    for (const std::string how : {"header", "file table", "resealed flag", "truncated"}) {
        SCOPED_TRACE(how);
        // Each kind of damage starts from the bytes saved in second, so the kinds do not add up.
        writeFile(paths[1], damageVolume(second, how));
        auto s = openArchive(paths[0]);
        selectEverything(*s);
        ScriptedDialogs dialogs;
        // A folder for each kind: whole files left by an earlier run would otherwise hide what
        // this one lost.
        const fs::path out = dir / ("out-" + how);
        const JobRun r = runExtraction(*s, out, dialogs);
        const std::string log = joined(r.log);
        EXPECT_EQ(r.result.state, ExtractionState::Finished) << log;
        EXPECT_FALSE(extract::extractedWhole(r.result)) << log;
        // Every file that did not come out whole is named in the log, or counted as missing.
        std::uint32_t unnamed = 0, broken = 0;
        // A file is broken if absent or different. With three broken and one named in the log, two
        // are unnamed, and filesMissing must be at least 2.
        for (const SourceFile& f : req.normal) {
            const fs::path p = out / f.name;
            if (fs::exists(p) && readFile(p) == f.content) continue;
            ++broken;
            const bool named = log.find("\"" + f.name + "\"") != std::string::npos ||  // incomplete
                               log.find("[" + f.name + "]") != std::string::npos;     // damaged block
            if (!named) ++unnamed;
        }
        // Without a broken file the next check would hold trivially.
        EXPECT_GT(broken, 0u);
        EXPECT_LE(unnamed, r.result.filesMissing) << log;
        if (r.result.filesMissing > 0) {
            EXPECT_NE(log.find("Faltan ficheros: el conjunto registra 6 ficheros"), std::string::npos) << log;
        }
    }
    writeFile(paths[1], second);
}

}  // namespace
}  // namespace quindrell::testing
