// The ZIP writer, checked by tools nobody here wrote (unzip -t, 7z t, python3 zipfile) and by the
// independent reader of zip_check.cpp, which compares every central header with its local header
// and the data with its sizes and CRC-32.

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <random>
#include <sys/stat.h>
#include <thread>

#include "core/common/byte_source.h"
#include "core/common/catalogue.h"
#include "core/create/zip_job.h"
#include "core/formats/zip_reader.h"
#include "core/formats/zip_records.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "zip_check.h"

namespace fs = std::filesystem;
using namespace quindrell;
using namespace quindrell::formats;
using create::JobError;
using create::JobState;
using quindrell::testing::readZip;
using quindrell::testing::runCommand;
using quindrell::testing::ScriptedDialogs;
using quindrell::testing::TempDir;
using quindrell::testing::writeFile;
using quindrell::testing::ZipInfo;

namespace {

std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(g());
    return s;
}

std::string textBytes(std::size_t n) {
    std::string s;
    for (int i = 0; s.size() < n; ++i) s += "line " + std::to_string(i * 7919 % 100003) + " of the text\n";
    s.resize(n);
    return s;
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// unzip -t, 7z t and python's testzip all pass.
void expectToolsAccept(const fs::path& zip, bool with7z = true) {
    int status = -1;
    const std::string unzip = runCommand("unzip -tq " + quoted(zip) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << unzip;
    if (with7z) {
        const std::string sz = runCommand("7z t " + quoted(zip) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << sz;
    }
    const std::string py = runCommand("/usr/bin/python3 -c \"import sys, zipfile; r = zipfile.ZipFile(sys.argv[1]).testzip(); "
                                      "print(r); sys.exit(r is not None)\" " + quoted(zip) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << py;
}

// The names python's zipfile shows, one per line.
std::vector<std::string> pythonNames(const fs::path& zip) {
    const std::string out = runCommand(
        "/usr/bin/python3 -c \"import sys, zipfile; sys.stdout.buffer.write('\\n'.join(zipfile.ZipFile(sys.argv[1]).namelist()).encode())\" " +
        quoted(zip));
    std::vector<std::string> names;
    std::size_t at = 0;
    while (at <= out.size() && !out.empty()) {
        const std::size_t nl = out.find('\n', at);
        names.push_back(out.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    return names;
}

struct ZipRun {
    create::JobResult result;
    std::vector<std::string> log;
};

ZipRun zipFiles(create::ZipSettings settings, platform::Dialogs& dialogs, create::JobFiles* files = nullptr,
             platform::FileSystem* fileSystem = nullptr) {
    create::JobServices services;
    services.dialogs = &dialogs;
    services.files = files;
    services.fileSystem = fileSystem;
    create::ZipJob job(std::move(settings), services);
    job.start();
    job.wait();
    return {job.result(), job.takeLog()};
}

bool logHas(const ZipRun& run, std::string_view text) {
    for (const std::string& l : run.log)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

class ZipWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        common::IDI_CARGAR();
        common::IDI_CAMBIA(common::LANG_ENG);
    }
    TempDir dir;
    ScriptedDialogs dialogs;
};

// Everything below a folder, named relative to the folder's parent, as the selection lists them.
create::FileList listOf(const fs::path& base, const std::vector<std::string>& names) {
    create::FileList list;
    for (const std::string& n : names) list.files.push_back({(base / n).string(), n});
    return list;
}

}  // namespace

TEST(ZipRecords, DosDateTimeAndItsClampedEnds) {
    struct Case {
        int y, mo, d, h, mi, s;
        std::uint16_t date, time;
    } cases[] = {
        {1970, 1, 2, 3, 4, 5, 0x0021, 0},                                          // before 1980
        {1979, 12, 31, 23, 59, 59, 0x0021, 0},
        {1980, 1, 1, 0, 0, 0, 0x0021, 0},
        {2024, 2, 29, 13, 37, 59, (44 << 9) | (2 << 5) | 29, (13 << 11) | (37 << 5) | 29},
        {2107, 12, 31, 23, 59, 59, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
        {2108, 1, 1, 0, 0, 0, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},  // after 2107
    };
    for (const Case& c : cases) {
        const zip::DosDateTime t = zip::dosDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s);
        EXPECT_EQ(t.date, c.date) << c.y;
        EXPECT_EQ(t.time, c.time) << c.y;
    }
}

TEST(ZipRecords, Utf8FlagOnlyForValidNonAsciiNames) {
    EXPECT_FALSE(zip::needsUtf8Flag("plain/ascii.txt"));
    EXPECT_TRUE(zip::needsUtf8Flag("日本語/ñandú.txt"));
    EXPECT_FALSE(zip::needsUtf8Flag("latin1-\xF1.txt"));     // a Latin-1 byte, not UTF-8
    EXPECT_FALSE(zip::needsUtf8Flag("\xC0\xAF"));            // overlong "/"
    EXPECT_FALSE(zip::needsUtf8Flag("\xED\xA0\x80"));        // a surrogate
    EXPECT_FALSE(zip::needsUtf8Flag("cut \xE6\x97"));        // cut in the middle of a character
}

TEST(ZipRecords, StoredNamesNeverLeaveTheArchiveRoot) {
    EXPECT_EQ(zip::cleanEntryName("/etc/passwd", false), "etc/passwd");
    EXPECT_EQ(zip::cleanEntryName("a/../../b//./c", false), "a/b/c");
    EXPECT_EQ(zip::cleanEntryName("folder", true), "folder/");
    EXPECT_EQ(zip::cleanEntryName("../..", false), "");
}

// A Zip64 local-header offset in a central header, read back by the test's own reader from a file
// that holds only the directory (the reader is told the entries start where the offset says).
TEST(ZipRecords, CentralHeaderCarriesOnlyTheZip64FieldsItNeeds) {
    zip::EntryRecord e;
    e.name = "big";
    e.method = zip::kMethodDeflated;
    e.compressedSize = 10;
    e.uncompressedSize = 20;
    e.localHeaderOffset = 0x123456789ull;
    std::vector<std::uint8_t> b;
    zip::encodeCentralHeader(e, b);
    ASSERT_EQ(b.size(), 46u + 3 + 12);
    EXPECT_EQ(b[6], 45);                                     // version needed
    EXPECT_EQ(std::memcmp(&b[42], "\xFF\xFF\xFF\xFF", 4), 0);  // offset field says "see Zip64"
    EXPECT_EQ(b[20], 10);                                    // sizes stay in their fields
    EXPECT_EQ(b[46 + 3], 1);                                 // extra id 1, 8 bytes: the offset only
    EXPECT_EQ(b[46 + 3 + 2], 8);
    std::uint64_t off = 0;
    std::memcpy(&off, &b[46 + 3 + 4], 8);
    EXPECT_EQ(off, 0x123456789ull);
}

// The edge cases at every level of the list: what every tool reads back, and the fields each one
// must carry.
TEST_F(ZipWriterTest, EdgeCasesReadByEveryToolAtEveryLevel) {
    const fs::path base = dir / "in";
    std::map<std::string, std::string> content = {
        {"d/empty.txt", ""},
        {"d/exact.txt", textBytes(262144)},
        {"d/over.txt", textBytes(262145)},
        {"d/日本語のファイル.txt", "こんにちは"},
        {"d/Documentación/ñandú e cabaça.txt", textBytes(5000)},
        {"d/random.bin", randomBytes(300000, 1)},
        {"d/big-random.bin", randomBytes(3u << 20, 2)},   // several pieces, stored again
        {"d/big-text.txt", textBytes((5u << 20) + 123)},  // several pieces, joined streams
        {"d/old.txt", "1970"},
        {"d/future.txt", "2200"},
    };
    for (const auto& [name, bytes] : content) writeFile(base / name, bytes);
    fs::create_directories(base / "d/empty folder");
    fs::create_symlink("big-text.txt", base / "d/link.txt");
    content["d/link.txt"] = content["d/big-text.txt"];
    ASSERT_EQ(runCommand("touch -h -d '1970-06-01 12:00' " + quoted(base / "d/old.txt") + " && touch -d '2200-01-01' " +
                         quoted(base / "d/future.txt") + " && echo ok"), "ok\n");
    ::chmod((base / "d/random.bin").c_str(), 0640);

    std::vector<std::string> names;
    for (const auto& [name, bytes] : content) names.push_back(name);
    names.push_back("d/empty folder");

    for (std::int32_t level = 0; level < create::kZipLevelCount; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        const fs::path out = dir / ("level" + std::to_string(level) + ".zip");
        create::ZipSettings s;
        s.outputName = out.string();
        s.files = listOf(base, names);
        s.level = level;
        const ZipRun run = zipFiles(s, dialogs);
        ASSERT_EQ(run.result.state, JobState::Finished) << run.result.detail;
        EXPECT_EQ(run.log.back(), common::DT(common::msg::COMPR_TEXTO17));
        expectToolsAccept(out);

        const ZipInfo zip = readZip(out);
        EXPECT_TRUE(zip.problems.empty()) << ::testing::PrintToString(zip.problems);
        EXPECT_FALSE(zip.zip64End);
        ASSERT_EQ(zip.entries.size(), names.size());
        std::vector<std::string> stored;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const auto& e = zip.entries[i];
            stored.push_back(e.name);
            SCOPED_TRACE(e.name);
            const bool folder = names[i] == "d/empty folder";
            EXPECT_EQ(e.name, folder ? names[i] + "/" : names[i]);  // list order, relative names
            EXPECT_EQ((e.flags & 0x800) != 0, zip::needsUtf8Flag(names[i]));
            if (folder) {
                EXPECT_EQ(e.method, 0);
                EXPECT_EQ(e.uncompressedSize, 0u);
                EXPECT_TRUE(S_ISDIR(e.externalAttributes >> 16));
                continue;
            }
            EXPECT_EQ(e.content, content[names[i]]);
            EXPECT_EQ(e.externalAttributes & 0xFFFF, 0u);
            EXPECT_TRUE(S_ISREG(e.externalAttributes >> 16));  // also the link: its target's mode
            struct stat st {};
            ::stat((base / names[i]).c_str(), &st);
            EXPECT_EQ(e.externalAttributes >> 16, st.st_mode & 0xFFFF);
            const bool shrinks = content[names[i]].size() > 1000 && names[i].find("random") == std::string::npos;
            EXPECT_EQ(e.method, level < 4 && shrinks ? 8 : 0);
        }
        const auto old = std::find(names.begin(), names.end(), "d/old.txt") - names.begin();
        EXPECT_EQ(zip.entries[old].date, 0x0021);  // 1 January 1980
        EXPECT_EQ(zip.entries[old].time, 0);
        const auto future = std::find(names.begin(), names.end(), "d/future.txt") - names.begin();
        EXPECT_EQ(zip.entries[future].date, (127 << 9) | (12 << 5) | 31);
        EXPECT_EQ(pythonNames(out), stored);  // python shows the Japanese and Galician names right
    }
}

TEST_F(ZipWriterTest, SameBytesWhateverTheNumberOfWorkers) {
    const fs::path base = dir / "in";
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) {
        names.push_back("f" + std::to_string(i));
        writeFile(base / names.back(), i % 3 == 0 ? textBytes((3u << 20) + 1000 * i) : textBytes(1000 * i + 7));
    }
    std::string first;
    for (unsigned workers : {1u, 3u, 16u}) {
        create::ZipSettings s;
        s.outputName = (dir / ("w" + std::to_string(workers) + ".zip")).string();
        s.files = listOf(base, names);
        s.workers = workers;
        ASSERT_EQ(zipFiles(s, dialogs).result.state, JobState::Finished);
        const std::string bytes = quindrell::testing::readFile(s.outputName);
        if (first.empty()) first = bytes;
        EXPECT_TRUE(bytes == first) << workers << " workers";
    }
    EXPECT_TRUE(readZip(dir / "w1.zip").problems.empty());
}

// qvr-bench zip names each PATH relative to its own parent: a second file of a name already
// stored is skipped with a log line (extraction would keep one of them) and status 1, and a link
// to a folder gives that folder's files under its own name (and no folder entry).
TEST_F(ZipWriterTest, QvrBenchZipStoresEachNameOnce) {
    const fs::path bench = quindrell::testing::benchProgram();
    ASSERT_TRUE(fs::exists(bench)) << bench << " is not built";
    writeFile(dir / "p1/in/x", "first");
    writeFile(dir / "p1/in/a/y", "inside");
    fs::create_directories(dir / "p1/in/empty");
    fs::create_directory_symlink("a", dir / "p1/in/zz");
    writeFile(dir / "p2/in/x", "second");
    int status = -1;
    const std::string err = runCommand("cd " + quoted(dir.path()) + " && " + quoted(bench) + " zip o.zip p1/in p2/in 2>&1", &status);
    EXPECT_EQ(status, 1) << err;
    EXPECT_NE(err.find("Warning: The name [in/x] is already in the archive; this file is not stored: [p2/in/x]"),
              std::string::npos) << err;
    expectToolsAccept(dir / "o.zip");
    EXPECT_EQ(pythonNames(dir / "o.zip"), (std::vector<std::string>{"in/x", "in/a/y", "in/zz/y", "in/empty/"}));
    const ZipInfo zip = readZip(dir / "o.zip");
    ASSERT_EQ(zip.entries.size(), 4u);
    EXPECT_EQ(zip.entries[0].content, "first");
}

namespace {

// The machine's files, with changes made to a file the moment the writer opens it for reading or
// once a read of it has ended at a given offset, or reads that fail.
class ChangingFiles final : public create::JobFiles {
public:
    std::map<std::string, std::function<void(const std::string&)>> onOpen;
    std::map<std::string, std::pair<std::uint64_t, std::function<void(const std::string&)>>> afterReadTo;
    std::set<std::string> failing;

    std::unique_ptr<create::OutputFile> createNew(const std::string& path, int* error) override {
        return create::systemJobFiles().createNew(path, error);
    }
    std::unique_ptr<create::InputFile> openInput(const std::string& path, create::InputInfo* info,
                                                 int* error) override {
        if (auto it = onOpen.find(path); it != onOpen.end()) {
            it->second(path);
            onOpen.erase(it);
        }
        auto in = create::systemJobFiles().openInput(path, info, error);
        if (in && failing.count(path)) return std::make_unique<Failing>();
        if (in && afterReadTo.count(path)) return std::make_unique<Hooked>(std::move(in), *this, path);
        return in;
    }
    bool identify(const std::string& path, std::uint64_t* device, std::uint64_t* inode) override {
        return create::systemJobFiles().identify(path, device, inode);
    }

private:
    struct Failing final : create::InputFile {
        std::int64_t readAt(std::uint64_t, std::span<std::uint8_t>) override { return -EIO; }
    };
    struct Hooked final : create::InputFile {
        Hooked(std::unique_ptr<create::InputFile> in, ChangingFiles& owner, std::string path)
            : in(std::move(in)), owner(owner), path(std::move(path)) {}
        std::int64_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
            const std::int64_t got = in->readAt(offset, out);
            auto it = owner.afterReadTo.find(path);
            if (got > 0 && it != owner.afterReadTo.end() && offset + static_cast<std::uint64_t>(got) >= it->second.first) {
                auto change = std::move(it->second.second);
                owner.afterReadTo.erase(it);
                change(path);
            }
            return got;
        }
        std::unique_ptr<create::InputFile> in;
        ChangingFiles& owner;
        std::string path;
    };
};

}  // namespace

// A file that shrinks or grows between listing and reading: its entry holds exactly the bytes that
// were read, with their own size and CRC, and the log says so.
TEST_F(ZipWriterTest, FileThatShrinksOrGrowsIsStoredConsistentlyAndLogged) {
    const fs::path base = dir / "in";
    const std::string text = textBytes(3u << 20);
    for (const char* n : {"shrinks", "grows", "shrinks-small", "random-shrinks"}) writeFile(base / n, text);
    writeFile(base / "random-shrinks", randomBytes(3u << 20, 9));
    ChangingFiles files;
    files.onOpen[(base / "shrinks").string()] = [](const std::string& p) { fs::resize_file(p, 1500000); };
    files.onOpen[(base / "shrinks-small").string()] = [](const std::string& p) { fs::resize_file(p, 10); };
    files.onOpen[(base / "grows").string()] = [](const std::string& p) {
        std::ofstream(p, std::ios::app) << "more bytes";
    };
    files.onOpen[(base / "random-shrinks").string()] = [](const std::string& p) { fs::resize_file(p, 2000000); };
    create::ZipSettings s;
    s.outputName = (dir / "changing.zip").string();
    s.files = listOf(base, {"shrinks", "grows", "shrinks-small", "random-shrinks"});
    const ZipRun run = zipFiles(s, dialogs, &files);
    ASSERT_EQ(run.result.state, JobState::Finished) << run.result.detail;
    expectToolsAccept(dir / "changing.zip");
    const ZipInfo zip = readZip(dir / "changing.zip");
    EXPECT_TRUE(zip.problems.empty()) << ::testing::PrintToString(zip.problems);
    ASSERT_EQ(zip.entries.size(), 4u);
    EXPECT_EQ(zip.entries[0].content, text.substr(0, 1500000));
    EXPECT_EQ(zip.entries[1].content, text);  // the bytes it had when it was listed
    EXPECT_EQ(zip.entries[2].content, text.substr(0, 10));
    EXPECT_EQ(zip.entries[3].uncompressedSize, 2000000u);
    EXPECT_EQ(zip.entries[3].method, 0);
    EXPECT_TRUE(logHas(run, "[" + (base / "shrinks").string() + "] became shorter"));
    EXPECT_TRUE(logHas(run, "[" + (base / "grows").string() + "] became longer"));
    EXPECT_EQ(run.log.back(), common::DT(common::msg::COMPR_TEXTO17));
}

// A file that deflating does not make smaller is stored with the bytes read once, and nothing is
// asked: cut short after it was read, the entry holds all it had; cut short while it was read, the
// bytes read, with the log line. (A start that deflates well puts the stored bytes ahead of the
// deflated ones they are made from.)
TEST_F(ZipWriterTest, IncompressibleFileCutShortIsStoredAsReadWithoutAQuestion) {
    const fs::path base = dir / "in";
    const std::string noise = randomBytes(3u << 20, 11);
    struct Case {
        const char* name;
        std::string bytes;
        std::uint64_t cutAfterReadTo;  // the file is cut once a read has reached this offset
        std::uint64_t cutTo;
        std::size_t stored;
        bool logged;
    } cases[] = {
        {"cut-after-read", noise, noise.size(), 1000000, noise.size(), false},
        {"cut-while-read", noise, 1u << 20, 1500000, 1500000, true},
        {"zeros-first", std::string(400, '\0') + noise, noise.size() + 400, 10, noise.size() + 400, false},
    };
    ChangingFiles files;
    std::vector<std::string> names;
    for (const Case& c : cases) {
        writeFile(base / c.name, c.bytes);
        names.push_back(c.name);
        const std::uint64_t to = c.cutTo;
        files.afterReadTo[(base / c.name).string()] = {c.cutAfterReadTo, [to](const std::string& p) { fs::resize_file(p, to); }};
    }
    create::ZipSettings s;
    s.outputName = (dir / "cut.zip").string();
    s.files = listOf(base, names);
    const ZipRun run = zipFiles(s, dialogs, &files);
    ASSERT_EQ(run.result.state, JobState::Finished) << run.result.detail;
    EXPECT_TRUE(dialogs.asked().empty());
    expectToolsAccept(dir / "cut.zip");
    const ZipInfo zip = readZip(dir / "cut.zip");
    EXPECT_TRUE(zip.problems.empty()) << ::testing::PrintToString(zip.problems);
    ASSERT_EQ(zip.entries.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(fs::file_size(base / cases[i].name), cases[i].cutTo);  // the cut did happen
        EXPECT_EQ(zip.entries[i].method, 0);
        EXPECT_TRUE(zip.entries[i].content == cases[i].bytes.substr(0, cases[i].stored));
        EXPECT_EQ(logHas(run, "[" + (base / cases[i].name).string() + "] became shorter"), cases[i].logged);
    }
}

// A file that cannot be read: Retry reads it again, Abort ends the job with what it is, and
// nothing is left on disk under any name.
TEST_F(ZipWriterTest, UnreadableFileAsksAndAbortLeavesNothing) {
    const fs::path base = dir / "in";
    writeFile(base / "a", textBytes(100000));
    writeFile(base / "b", textBytes(100000));
    ChangingFiles files;
    files.failing.insert((base / "b").string());
    dialogs.expectMessage(platform::Answer::Retry, (base / "b").string());
    dialogs.expectMessage(platform::Answer::Abort, (base / "b").string());
    create::ZipSettings s;
    s.outputName = (dir / "out" / "x.zip").string();
    fs::create_directories(dir / "out");
    s.files = listOf(base, {"a", "b"});
    const ZipRun run = zipFiles(s, dialogs, &files);
    EXPECT_EQ(run.result.state, JobState::Failed);
    EXPECT_EQ(run.result.error, JobError::CannotReadInput);
    EXPECT_TRUE(logHas(run, std::string(common::DT(common::msg::COMPR_TEXTO12)) + "[" + (base / "b").string() + "]."));
    EXPECT_FALSE(logHas(run, common::DT(common::msg::COMPR_TEXTO17)));
    EXPECT_TRUE(fs::is_empty(dir / "out"));
    EXPECT_TRUE(dialogs.allAnswered());
}

TEST_F(ZipWriterTest, MissingFileAndOutputOverAnInputAreRefusedBeforeWriting) {
    const fs::path base = dir / "in";
    writeFile(base / "a", "a");
    dialogs.expectMessage(platform::Answer::Cancel, (base / "gone").string());
    create::ZipSettings s;
    s.outputName = (dir / "x.zip").string();
    s.files = listOf(base, {"a", "gone"});
    EXPECT_EQ(zipFiles(s, dialogs).result.error, JobError::CannotReadInput);
    s.outputName = (base / "a").string();
    s.files = listOf(base, {"a"});
    EXPECT_EQ(zipFiles(s, dialogs).result.error, JobError::OutputIsInput);
    EXPECT_EQ(quindrell::testing::readFile(base / "a"), "a");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // only "in"
}

namespace {

// Cancels the job from the question about an unreadable file, once the files before it are in the
// archive.
class CancellingDialogs final : public platform::Dialogs {
public:
    create::ZipJob* job = nullptr;
    create::CancelMode mode = create::CancelMode::DeleteOutputs;
    platform::Answer message(platform::BoxKind, std::string_view, std::string_view, platform::Buttons) override {
        for (int i = 0; i < 1000 && job->progress().blocksDone < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        job->cancel(mode);
        return platform::Answer::Retry;
    }
    std::optional<std::string> openFile(const platform::FileDialogRequest&) override { return {}; }
    std::optional<std::string> saveFile(const platform::FileDialogRequest&) override { return {}; }
};

}  // namespace

// Cancel with "delete" leaves nothing; cancel with "keep" leaves a ZIP archive of the complete
// files that every tool reads.
TEST_F(ZipWriterTest, CancelDeletesOrKeepsAUsableArchiveOfTheCompleteFiles) {
    const fs::path base = dir / "in";
    for (const char* n : {"a", "b", "c", "d"}) writeFile(base / n, textBytes(2u << 20));
    for (const auto mode : {create::CancelMode::DeleteOutputs, create::CancelMode::KeepPartial}) {
        const bool keep = mode == create::CancelMode::KeepPartial;
        const fs::path outDir = dir / (keep ? "keep" : "delete");
        fs::create_directories(outDir);
        ChangingFiles files;
        files.failing.insert((base / "c").string());
        CancellingDialogs asks;
        asks.mode = mode;
        create::JobServices services;
        services.dialogs = &asks;
        services.files = &files;
        create::ZipSettings s;
        s.outputName = (outDir / "x.zip").string();
        s.files = listOf(base, {"a", "b", "c", "d"});
        create::ZipJob job(s, services);
        asks.job = &job;
        job.start();
        job.wait();
        const auto log = job.takeLog();
        EXPECT_EQ(job.result().state, JobState::Cancelled);
        EXPECT_EQ(std::find(log.begin(), log.end(), common::DT(common::msg::COMPR_TEXTO17)), log.end());
        EXPECT_NE(std::find(log.begin(), log.end(), common::DT(common::msg::COMPR_TEXTO20)), log.end());
        if (!keep) {
            EXPECT_TRUE(fs::is_empty(outDir));
            continue;
        }
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(outDir)) left.push_back(e.path().filename().string());
        ASSERT_EQ(left, std::vector<std::string>{"x.zip"});
        expectToolsAccept(outDir / "x.zip");
        const ZipInfo zip = readZip(outDir / "x.zip");
        EXPECT_TRUE(zip.problems.empty()) << ::testing::PrintToString(zip.problems);
        ASSERT_EQ(zip.entries.size(), 2u);
        EXPECT_EQ(zip.entries[1].name, "b");
    }
}

namespace {

class NoRoom final : public platform::FileSystem {
public:
    std::optional<std::uint64_t> freeSpace(const std::string&) override { return 1000; }
    bool rename(const std::string& a, const std::string& b) override { return platform::systemFileSystem().rename(a, b); }
    bool remove(const std::string& p) override { return platform::systemFileSystem().remove(p); }
};

}  // namespace

TEST_F(ZipWriterTest, FullDiskAsksAndAbortDeletesTheUnfinishedArchive) {
    writeFile(dir / "in/a", randomBytes(200000, 3));
    NoRoom noRoom;
    dialogs.expectMessage(platform::Answer::Abort, std::string(common::DT(common::msg::COMPR_TEXTO13)));
    create::ZipSettings s;
    s.outputName = (dir / "out/x.zip").string();
    fs::create_directories(dir / "out");
    s.files = listOf(dir / "in", {"a"});
    EXPECT_EQ(zipFiles(s, dialogs, nullptr, &noRoom).result.error, JobError::DiskFull);
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

// 65,534 entries keep the classic end record; 65,535 need the Zip64 one (0xFFFF means "see Zip64").
TEST_F(ZipWriterTest, EntryCountsAtTheSixteenBitLimit) {
    writeFile(dir / "in/empty", "");
    for (std::size_t count : {65534u, 65535u}) {
        create::ZipSettings s;
        s.outputName = (dir / ("n" + std::to_string(count) + ".zip")).string();
        for (std::size_t i = 0; i < count; ++i)
            s.files.files.push_back({(dir / "in/empty").string(), "e/" + std::to_string(i)});
        ASSERT_EQ(zipFiles(s, dialogs).result.state, JobState::Finished);
        const ZipInfo zip = readZip(s.outputName);
        EXPECT_TRUE(zip.problems.empty()) << ::testing::PrintToString(zip.problems);
        EXPECT_EQ(zip.entries.size(), count);
        EXPECT_EQ(zip.zip64End, count == 65535);
        expectToolsAccept(s.outputName, false);
    }
}

namespace {

// Writes through to the machine's files but leaves holes where a write holds only zeros, so that an
// archive of several GiB of zeros takes no room.
class SparseOutputs final : public create::JobFiles {
public:
    std::unique_ptr<create::OutputFile> createNew(const std::string& path, int* error) override {
        auto out = create::systemJobFiles().createNew(path, error);
        if (!out) return out;
        return std::make_unique<Sparse>(std::move(out));
    }
    std::unique_ptr<create::InputFile> openInput(const std::string& path, create::InputInfo* info,
                                                 int* error) override {
        return create::systemJobFiles().openInput(path, info, error);
    }
    bool identify(const std::string& path, std::uint64_t* device, std::uint64_t* inode) override {
        return create::systemJobFiles().identify(path, device, inode);
    }

private:
    struct Sparse final : create::OutputFile {
        explicit Sparse(std::unique_ptr<create::OutputFile> out) : out(std::move(out)) {}
        int writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) override {
            end = std::max(end, offset + data.size());
            if (data.size() >= 4096 && std::all_of(data.begin(), data.end(), [](std::uint8_t b) { return b == 0; }))
                return 0;
            return out->writeAt(offset, data);
        }
        int truncate(std::uint64_t size) override {
            end = size;
            return out->truncate(size);
        }
        std::int64_t readAt(std::uint64_t offset, std::span<std::uint8_t> data) override {
            return out->readAt(offset, data);  // the holes read as the zeros they stand for
        }
        int close() override {
            const int err = out->truncate(end);
            return err != 0 ? err : out->close();
        }
        std::unique_ptr<create::OutputFile> out;
        std::uint64_t end = 0;
    };
};

}  // namespace

// A sparse input of 4.5 GiB: deflated, its sizes go into Zip64 fields; stored, the entry after it
// lies past 4 GiB and its offset goes into a Zip64 field too.
TEST_F(ZipWriterTest, FourAndAHalfGibibytesNeedZip64WhereTheyDo) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "4.5 GiB through instrumented code takes too long; the other tests run the same paths";
#endif
    const std::uint64_t big = (9ull << 30) / 2;
    {
        std::ofstream(dir / "in-big");
    }
    std::error_code ec;
    fs::resize_file(dir / "in-big", big, ec);
    const auto space = fs::space(dir.path(), ec);
    if (ec || space.available < (64u << 20)) GTEST_SKIP() << "no room for the test";
    writeFile(dir / "in-small", "after the big one");
    SparseOutputs sparse;
    for (std::int32_t level : {3, 4}) {
        SCOPED_TRACE(level);
        create::ZipSettings s;
        s.outputName = (dir / ("big" + std::to_string(level) + ".zip")).string();
        s.files = create::FileList{{{(dir / "in-small").string(), "small"},
                                    {(dir / "in-big").string(), "big"},
                                    {(dir / "in-small").string(), "small-again"}}};
        s.level = level;
        ASSERT_EQ(zipFiles(s, dialogs, &sparse).result.state, JobState::Finished);
        const ZipInfo zip = readZip(s.outputName);
        EXPECT_TRUE(zip.problems.empty()) << ::testing::PrintToString(zip.problems);
        ASSERT_EQ(zip.entries.size(), 3u);
        EXPECT_FALSE(zip.entries[0].zip64Extra);
        EXPECT_TRUE(zip.entries[1].zip64Extra);
        EXPECT_EQ(zip.entries[1].uncompressedSize, big);
        EXPECT_EQ(zip.entries[2].content, "after the big one");
        EXPECT_EQ(zip.entries[2].zip64Extra, level == 4);  // its offset is past 4 GiB when stored
        EXPECT_EQ(zip.zip64End, level == 4);
        // The program's own ZIP reader takes the sizes and the offset from the Zip64 fields (and
        // reads the stored entries; inflating 4.5 GiB once more would double the test's time).
        struct Counter final : DataSink {
            std::uint64_t taken = 0;
            bool write(const std::uint8_t*, std::size_t n) override { return (taken += n), true; }
        };
        OpenedReader reader =
            openZipReader(std::shared_ptr<common::ByteSource>(common::FileSource::open(s.outputName)));
        ASSERT_TRUE(reader.reader);
        for (const std::uint64_t size : {std::uint64_t{17}, big, std::uint64_t{17}}) {
            ForeignEntry e;
            ASSERT_TRUE(reader.reader->next(e));
            EXPECT_EQ(e.size, size);
            if (level != 4) continue;
            Counter c;
            EXPECT_EQ(reader.reader->read(c), ReadStatus::Ok);
            EXPECT_EQ(c.taken, size);
        }
        // The tools read the stored one (reading both would inflate 4.5 GiB once more); the joined
        // deflate streams are read by them in the other tests.
        if (level == 4) expectToolsAccept(s.outputName, false);
        fs::remove(s.outputName);
    }
}
