#include "core/create/compression_job.h"

#include <cerrno>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "archive_check.h"
#include "core/archive/qvr_basics.h"
#include "core/archive/qvr_file_table.h"
#include "core/archive/qvr_header_trailer.h"
#include "core/archive/qvr_keys.h"
#include "core/archive/qvr_names.h"
#include "core/common/general.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace quindrell;
using namespace quindrell::create;
using quindrell::testing::DecodedArchive;
using quindrell::testing::ScriptedDialogs;
using quindrell::testing::TempDir;
using quindrell::testing::readFile;
using quindrell::testing::writeFile;
using platform::Answer;

namespace {

class FixedRandom final : public platform::RandomSource {
public:
    void fill(std::span<std::uint8_t> out) override {
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
};

// Free space as the test sets it (nothing = unknown), renames and deletes on the real disk.
class FakeFileSystem final : public platform::FileSystem {
public:
    std::function<std::optional<std::uint64_t>()> free = [] { return std::nullopt; };
    std::function<void(const std::string& to)> afterRename;
    std::optional<std::uint64_t> freeSpace(const std::string&) override { return free(); }
    bool rename(const std::string& from, const std::string& to) override {
        const bool ok = platform::systemFileSystem().rename(from, to);
        if (afterRename) afterRename(to);
        return ok;
    }
    bool remove(const std::string& path) override { return platform::systemFileSystem().remove(path); }
};

// Real files, with faults: a hook run before the n-th opening of an input, inputs that report
// another size than they have (set before the job starts), outputs whose writes fail with ENOSPC
// while `diskFull` is set, and outputs that cannot be created or written as `createError` and
// `writeError` say for their (temporary) path.
class FaultyFiles final : public JobFiles {
public:
    std::map<std::string, int> opens;
    std::function<void(const std::string& path, int nth)> beforeOpen;
    std::function<void(const std::string& path, std::uint64_t offset)> beforeRead;
    std::map<std::string, std::int64_t> reportedSize;
    std::atomic<bool> diskFull{false};
    std::atomic<int> failedWrites{0};
    std::atomic<int> writes{0};
    std::function<int(const std::string& path)> createError;
    std::function<int(const std::string& path)> writeError;

    std::unique_ptr<OutputFile> createNew(const std::string& path, int* error) override {
        if (createError) {
            if (const int e = createError(path); e != 0) {
                *error = e;
                return nullptr;
            }
        }
        auto real = systemJobFiles().createNew(path, error);
        if (!real) return nullptr;
        return std::make_unique<Out>(std::move(real), *this, path);
    }
    std::unique_ptr<InputFile> openInput(const std::string& path, InputInfo* info, int* error) override {
        std::unique_lock lock(openMutex);  // the table pass opens files from several threads
        const int nth = ++opens[path];
        if (beforeOpen) beforeOpen(path, nth);
        lock.unlock();
        auto real = systemJobFiles().openInput(path, info, error);
        if (auto it = reportedSize.find(path); real && it != reportedSize.end()) info->size = it->second;
        if (!real || !beforeRead) return real;
        return std::make_unique<In>(std::move(real), *this, path);
    }
    bool identify(const std::string& path, std::uint64_t* d, std::uint64_t* i) override {
        return systemJobFiles().identify(path, d, i);
    }

private:
    std::mutex openMutex;
    struct In final : InputFile {
        In(std::unique_ptr<InputFile> r, FaultyFiles& o, std::string p)
            : real(std::move(r)), owner(o), path(std::move(p)) {}
        std::int64_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
            owner.beforeRead(path, offset);
            return real->readAt(offset, out);
        }
        std::unique_ptr<InputFile> real;
        FaultyFiles& owner;
        std::string path;
    };
    struct Out final : OutputFile {
        Out(std::unique_ptr<OutputFile> r, FaultyFiles& o, std::string p)
            : real(std::move(r)), owner(o), path(std::move(p)) {}
        int writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) override {
            ++owner.writes;
            if (owner.diskFull.load()) {
                ++owner.failedWrites;
                return ENOSPC;
            }
            if (owner.writeError) {
                if (const int e = owner.writeError(path); e != 0) return e;
            }
            return real->writeAt(offset, data);
        }
        int close() override { return real->close(); }
        std::unique_ptr<OutputFile> real;
        FaultyFiles& owner;
        std::string path;
    };
};

std::string pseudoRandom(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

std::string text(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    static const char* words[] = {"alpha ", "beta ", "gamma\n", "delta ", "{ x = y; }\n", "return 0;\n"};
    std::string s;
    while (s.size() < n) s += words[gen() % 6];
    s.resize(n);
    return s;
}

struct Fixture {
    TempDir dir;
    ScriptedDialogs dialogs;
    FixedRandom random;
    FakeFileSystem fileSystem;
    FaultyFiles files;
    std::map<std::string, std::string> contents;  // stored name -> bytes

    fs::path src() const { return dir / "src"; }

    // Writes a file under src/ and returns its list entry (name relative to src/).
    ListedFile add(const std::string& name, const std::string& bytes) {
        fs::create_directories((src() / name).parent_path());
        writeFile(src() / name, bytes);
        contents[name] = bytes;
        return {(src() / name).string(), name};
    }

    JobServices services() {
        JobServices s;
        s.dialogs = &dialogs;
        s.fileSystem = &fileSystem;
        s.random = &random;
        s.files = &files;
        s.text = [](common::MessageId id) { return "<" + std::to_string(id.number) + ">"; };
        return s;
    }

    JobResult run(JobSettings settings) {
        CompressionJob job(std::move(settings), services());
        job.start();
        job.wait();
        EXPECT_TRUE(job.ended());
        return job.result();
    }

    // Files in the folder of the output other than the sources.
    std::vector<std::string> outputsLeft(const fs::path& folder) const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path() != src()) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The three kinds of files, with the sizes around the block boundary.
JobSettings mixedJob(Fixture& f, const fs::path& out) {
    JobSettings s;
    s.outputName = out.string();
    s.pass1 = "clave secreta";
    s.pass2 = "clave dos";
    s.normal.files = {f.add("empty.txt", ""), f.add("exact.bin", pseudoRandom(65535, 1)),
                      f.add("two/blocks.bin", text(131070, 2)), f.add("just_below", text(65534, 3)),
                      f.add("sub/dir/notes ñ.txt", text(200000, 4)), f.add("small", "x")};
    s.protectedFiles.files = {f.add("secret/a.txt", text(70000, 5)), f.add("secret/empty", "")};
    s.invisible.files = {f.add("hidden/h1", pseudoRandom(1000, 6)), f.add("hidden/h2", text(65535 * 2 + 7, 7))};
    return s;
}

bool hasLine(const std::vector<std::string>& log, common::MessageId id) {
    const std::string tag = "<" + std::to_string(id.number) + ">";
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(tag) != std::string::npos; });
}

void expectContents(const Fixture& f, const DecodedArchive& a) {
    EXPECT_EQ(a.files.size(), f.contents.size());
    for (const auto& [name, bytes] : f.contents) {
        auto it = a.files.find(name);
        ASSERT_NE(it, a.files.end()) << name;
        EXPECT_EQ(it->second.content, bytes) << name;
    }
}

}  // namespace

TEST(CompressionJob, SingleArchiveWithAllThreeKindsDecodes) {
    Fixture f;
    const fs::path out = f.dir / "out.qvr";
    JobResult r = f.run(mixedJob(f, out));
    ASSERT_EQ(r.state, JobState::Finished) << r.detail;
    EXPECT_EQ(r.outputs, std::vector<std::string>{out.string()});
    DecodedArchive a = quindrell::testing::checkSingleArchive(out, "clave secreta", "clave dos");
    expectContents(f, a);
    EXPECT_EQ(a.order, (std::vector<std::string>{"empty.txt", "exact.bin", "two/blocks.bin", "just_below",
                                                 "sub/dir/notes ñ.txt", "small", "secret/a.txt",
                                                 "secret/empty", "hidden/h1", "hidden/h2"}));
    EXPECT_EQ(a.files["secret/a.txt"].kind, archive::FileKind::Protected);
    EXPECT_EQ(a.files["hidden/h2"].kind, archive::FileKind::Invisible);
    EXPECT_EQ(a.randomVector[0], 0xA0);  // drawn from the random source
    EXPECT_EQ(r.identity, a.identity);
    EXPECT_EQ(f.outputsLeft(f.dir.path()), std::vector<std::string>{"out.qvr"});
    EXPECT_TRUE(f.dialogs.asked().empty());
}

TEST(CompressionJob, WithoutProtectedFilesTheRandomVectorIsZero) {
    Fixture f;
    JobSettings s;
    s.outputName = (f.dir / "plain.qvr").string();
    s.normal.files = {f.add("a", "hello")};
    ASSERT_EQ(f.run(s).state, JobState::Finished);
    DecodedArchive a = quindrell::testing::checkSingleArchive(f.dir / "plain.qvr", "", "");
    EXPECT_EQ(a.randomVector, archive::Vector16{});
    expectContents(f, a);
}

TEST(CompressionJob, BytesDoNotDependOnTheNumberOfWorkers) {
    Fixture f;
    JobSettings base = mixedJob(f, f.dir / "w.qvr");
    base.normal.files.push_back(f.add("big.txt", text(900000, 9)));
    JobSettings volumes = base;
    volumes.invisible.files.clear();
    volumes.kind = OutputKind::Volumes;
    volumes.volumeLimit = 150000;
    std::string single1, set1;
    for (unsigned workers : {1u, 2u, 8u, 32u}) {
        JobSettings s = base;
        s.workers = workers;
        s.outputName = (f.dir / ("w" + std::to_string(workers) + ".qvr")).string();
        ASSERT_EQ(f.run(s).state, JobState::Finished);
        const std::string bytes = readFile(s.outputName);
        if (workers == 1) single1 = bytes;
        EXPECT_EQ(bytes, single1) << workers << " workers";

        JobSettings v = volumes;
        v.workers = workers;
        v.outputName = (f.dir / ("v" + std::to_string(workers) + ".qvr")).string();
        ASSERT_EQ(f.run(v).state, JobState::Finished);
        std::string all;
        for (std::uint32_t n = 1; fs::exists(archive::volumeFileName(v.outputName, n)); ++n)
            all += readFile(archive::volumeFileName(v.outputName, n)) + "|";
        if (workers == 1) set1 = all;
        EXPECT_EQ(all, set1) << workers << " workers, volumes";
    }
}

TEST(CompressionJob, VolumeSetWithAFileAcrossThreeVolumes) {
    Fixture f;
    JobSettings s;
    s.kind = OutputKind::Volumes;
    s.outputName = (f.dir / "set.qvr").string();
    s.pass1 = "uno dos";
    // About 64 KiB per volume; the big incompressible file needs 5 blocks.
    s.volumeLimit = 70000;
    s.normal.files = {f.add("first.txt", text(5000, 1)), f.add("big.bin", pseudoRandom(65535 * 4 + 100, 2)),
                      f.add("last.txt", text(3000, 3))};
    s.protectedFiles.files = {f.add("p/prot.bin", pseudoRandom(70000, 4))};
    JobResult r = f.run(s);
    ASSERT_EQ(r.state, JobState::Finished) << r.detail;
    DecodedArchive a = quindrell::testing::checkVolumeSet(s.outputName, "uno dos");
    expectContents(f, a);
    EXPECT_EQ(r.outputs.size(), a.volumes);
    const auto& splits = a.files["big.bin"].splits;
    ASSERT_GE(splits.size(), 3u);
    EXPECT_EQ(splits.front(), archive::kSplitContinues);
    EXPECT_EQ(splits[1], archive::kSplitBoth);
    EXPECT_EQ(splits.back(), archive::kSplitBegan);
    EXPECT_EQ(r.identity, a.identity);
    EXPECT_EQ(f.outputsLeft(f.dir.path()).size(), a.volumes) << "no temporary file left";
}

TEST(CompressionJob, TinyVolumeSizeGivesOneBlockPerVolumeAndAnEmptyFirstVolume) {
    Fixture f;
    JobSettings s;
    s.kind = OutputKind::Volumes;
    s.outputName = (f.dir / "tiny").string();  // no extension: the suffix is appended
    s.volumeLimit = 1;
    s.normal.files = {f.add("a", text(65535 * 2, 1)), f.add("e", ""), f.add("b", "bb")};
    JobResult r = f.run(s);
    ASSERT_EQ(r.state, JobState::Finished) << r.detail;
    DecodedArchive a = quindrell::testing::checkVolumeSet(s.outputName, "");
    expectContents(f, a);
    // Volume 1 is closed before its first block; then one block per volume: a has 3 blocks
    // (the last one empty), e and b one each.
    EXPECT_EQ(a.volumes, 6u);
    EXPECT_EQ(a.volumeSizes[0], archive::kHeaderSize2 + 25 + 25 + archive::kTrailerSize);
    EXPECT_EQ(a.files["a"].splits, (std::vector<std::uint8_t>{250, 220, 200}));
    EXPECT_TRUE(fs::exists(f.dir / "tiny.0006.qvr"));
}

TEST(CompressionJob, VolumeCloseTestUsesItsEstimateExactly) {
    // Empty files store 0 bytes, so the test reduces to 198 + 92 + estimate + 28 x blocks > limit.
    // With 40 files of 2-character names, the 32 chunks of the first hand-out open files 1 to 32:
    // estimate = 25 + 32 x (15 + 2) = 569, and limit 1139 lets exactly 11 blocks into a volume.
    for (const auto& [limit, perVolume] :
         {std::pair{1139, std::vector<std::uint32_t>{11, 11, 11, 7}},
          std::pair{1138, std::vector<std::uint32_t>{10, 10, 10, 10}}}) {
        Fixture f;
        JobSettings s;
        s.kind = OutputKind::Volumes;
        s.volumeLimit = limit;
        s.outputName = (f.dir / ("e" + std::to_string(limit) + ".qvr")).string();
        for (int i = 0; i < 40; ++i) {
            std::string name = {static_cast<char>('a' + i / 10), static_cast<char>('0' + i % 10)};
            s.normal.files.push_back(f.add(name, ""));
        }
        ASSERT_EQ(f.run(s).state, JobState::Finished);
        DecodedArchive a = quindrell::testing::checkVolumeSet(s.outputName, "");
        EXPECT_EQ(a.volumeEntries, perVolume) << "limit " << limit;
        expectContents(f, a);
    }
}

TEST(CompressionJob, VolumeSizeIsRefusedOnlyWhenAVolumeCouldPass4GiB) {
    // Limits past 4 GiB are fine for jobs that can never store that much.
    for (const auto& [size, limit] : {std::pair<std::size_t, std::int64_t>{65533, 4698669056LL},
                                      std::pair<std::size_t, std::int64_t>{4, 4294967295LL},
                                      std::pair<std::size_t, std::int64_t>{65535 * 3, std::int64_t{1} << 62}}) {
        Fixture f;
        JobSettings s;
        s.kind = OutputKind::Volumes;
        s.volumeLimit = limit;
        s.outputName = (f.dir / "roomy.qvr").string();
        s.normal.files = {f.add("a", pseudoRandom(size, 3))};
        JobResult r = f.run(s);
        ASSERT_EQ(r.state, JobState::Finished) << limit << ": " << r.detail;
        expectContents(f, quindrell::testing::checkVolumeSet(s.outputName, ""));
    }

    // Jobs that could fill such volumes, with their sizes as sparse files would report them. A
    // job that passes the check starts reading, finds the file short and is stopped with Abort.
    auto attempt = [](std::int64_t limit, std::int64_t reported) {
        Fixture f;
        JobSettings s;
        s.kind = OutputKind::Volumes;
        s.volumeLimit = limit;
        s.outputName = (f.dir / "huge.qvr").string();
        s.normal.files = {f.add("big", "short")};
        f.files.reportedSize[s.normal.files[0].path] = reported;
        f.dialogs.expectMessage(Answer::Abort, "big");  // asked only when the check passed
        JobResult r = f.run(s);
        EXPECT_EQ(r.state, JobState::Failed);
        EXPECT_TRUE(f.outputsLeft(f.dir.path()).empty());
        if (r.error == JobError::VolumeTooLarge) {
            EXPECT_TRUE(f.dialogs.asked().empty());
            EXPECT_EQ(f.files.writes.load(), 0) << "refused before anything is written";
        } else {
            EXPECT_EQ(r.error, JobError::CannotReadInput) << r.detail;
        }
        return r;
    };

    // Limited by the volume size: 8 GiB of files; the refusal names the largest size that works,
    // a little under 4 GiB (the file table of one entry follows the blocks).
    JobResult r = attempt(4294967295LL, 8LL << 30);
    ASSERT_EQ(r.error, JobError::VolumeTooLarge);
    EXPECT_NE(r.detail.find("4 GiB"), std::string::npos);
    const std::string mark = "the largest volume size for these files is ";
    const std::size_t at = r.detail.find(mark);
    ASSERT_NE(at, std::string::npos) << r.detail;
    const std::int64_t largest = std::stoll(r.detail.substr(at + mark.size()));
    EXPECT_GT(largest, 4294967295LL - 200);
    EXPECT_LT(largest, 4294967295LL - 40);
    EXPECT_EQ(attempt(largest, 8LL << 30).error, JobError::CannotReadInput);
    EXPECT_EQ(attempt(largest + 1, 8LL << 30).error, JobError::VolumeTooLarge);

    // Limited by the job: a header and 65,506 blocks of at most 65,566 stored bytes end at
    // 4,294,966,594, leaving 701 bytes for the file table; one block more passes 4 GiB.
    EXPECT_EQ(attempt(std::int64_t{1} << 40, 65505LL * 65535).error, JobError::CannotReadInput);
    EXPECT_EQ(attempt(std::int64_t{1} << 40, 65506LL * 65535).error, JobError::VolumeTooLarge);
}

TEST(CompressionJob, RefusesFilesAndJobsWithMoreBlocksThanTheirCountsHold) {
    // Sizes as a sparse file would report them; nothing is ever read from these files.
    const std::int64_t firstTooMany = 65535LL * 0xFFFFFFFFLL;  // 2^32 blocks: past a 4-byte count
    const std::int64_t halfOfAll = 65535LL * 0x7FFFFFFFLL;     // 2^31 blocks: fits alone
    struct Case {
        const char* what;
        OutputKind kind;
        std::vector<std::int64_t> sizes;
        const char* detail;
    } cases[] = {
        {"2^32 x 65,535 bytes (2^32 + 1 blocks, cut to 1)", OutputKind::Single, {65535LL << 32}, "/big0"},
        {"the same in a volume set", OutputKind::Volumes, {65535LL << 32}, "/big0"},
        {"exactly 2^32 blocks", OutputKind::Single, {firstTooMany}, "/big0"},
        {"after a small file", OutputKind::Volumes, {10, firstTooMany}, "/big1"},
        {"two files whose counts fit but not their sum", OutputKind::Single, {halfOfAll, halfOfAll},
         "table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        JobSettings s;
        s.kind = c.kind;
        s.volumeLimit = 1000000000;
        s.outputName = (f.dir / "big.qvr").string();
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            ListedFile lf = f.add("big" + std::to_string(i), "small");
            f.files.reportedSize[lf.path] = c.sizes[i];
            s.normal.files.push_back(lf);
        }
        std::atomic<int> reads{0};
        f.files.beforeRead = [&](const std::string&, std::uint64_t) { ++reads; };
        JobResult r = f.run(s);
        EXPECT_EQ(r.state, JobState::Failed);
        EXPECT_EQ(r.error, JobError::ArchiveTooLarge) << r.detail;
        EXPECT_NE(r.detail.find(c.detail), std::string::npos) << r.detail;
        EXPECT_EQ(r.blocks, 0u);
        EXPECT_EQ(reads.load(), 0);
        EXPECT_EQ(f.files.writes.load(), 0) << "refused before anything is written";
        EXPECT_TRUE(f.dialogs.asked().empty());
        EXPECT_TRUE(f.outputsLeft(f.dir.path()).empty());
    }
}

TEST(CompressionJob, InvalidSettingsAreRefused) {
    Fixture f;
    JobSettings s;
    s.outputName = (f.dir / "x.qvr").string();
    EXPECT_EQ(f.run(s).error, JobError::InvalidSettings);  // no files
    s.normal.files = {f.add("a", "a")};
    s.invisible.files = {f.add("i", "i")};
    s.kind = OutputKind::Volumes;
    s.volumeLimit = 1000;
    EXPECT_EQ(f.run(s).error, JobError::InvalidSettings);  // invisible files in a set
    EXPECT_TRUE(f.outputsLeft(f.dir.path()).empty());
}

// Pass phrases that no reader would take back, or that other phrases would match, are refused
// with their log line before anything is written; the options window's weakest accepted phrases
// pass.
TEST(CompressionJob, PassPhrasesTheReadersCouldNotTakeAreRefused) {
    struct Case {
        const char* pass1;
        const char* pass2;
        bool protectedFiles, invisibleFiles;
        int line;  // 0: accepted
    };
    const Case cases[] = {
        {"", "", true, false, 389},                        // protected files without a phrase
        {"abc", "", true, false, 389},                     // strength 7
        {"abcd", "", true, false, 0},                      // strength 10
        {"", "x", false, true, 391},                       // one character, strength 2
        {"", "\xE2\x82\xAC", false, true, 1045},           // one character of strength 10
        {"", "\xE2\x82\xAC\xE2\x82\xAC", false, true, 0},  // two of them
        {"clave\xF1", "", true, false, 1044},              // not UTF-8
        {"", "clave\xF1", false, false, 1044},             // not UTF-8, even unused
        {"", "", false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pass1) + " / " + c.pass2);
        Fixture f;
        JobSettings s;
        s.outputName = (f.dir / "x.qvr").string();
        s.pass1 = c.pass1;
        s.pass2 = c.pass2;
        s.normal.files = {f.add("n", "n")};
        if (c.protectedFiles) s.protectedFiles.files = {f.add("p", "p")};
        if (c.invisibleFiles) s.invisible.files = {f.add("i", "i")};
        CompressionJob job(s, f.services());
        job.start();
        job.wait();
        const std::vector<std::string> log = job.takeLog();
        if (c.line == 0) {
            EXPECT_EQ(job.result().state, JobState::Finished) << job.result().detail;
            continue;
        }
        EXPECT_EQ(job.result().error, JobError::InvalidSettings);
        EXPECT_EQ(log, std::vector<std::string>{"<" + std::to_string(c.line) + ">"});
        EXPECT_TRUE(f.outputsLeft(f.dir.path()).empty());
    }
}

TEST(CompressionJob, OutputThatIsAnInputIsRefused) {
    Fixture f;
    JobSettings s;
    ListedFile a = f.add("a.qvr", "precious");
    s.outputName = a.path;
    s.normal.files = {a};
    JobResult r = f.run(s);
    EXPECT_EQ(r.error, JobError::OutputIsInput);
    EXPECT_EQ(readFile(a.path), "precious");
    // The same through a hard link, and for a volume name of a set.
    fs::create_hard_link(a.path, f.dir / "link.qvr");
    s.outputName = (f.dir / "link.qvr").string();
    EXPECT_EQ(f.run(s).error, JobError::OutputIsInput);
    fs::create_hard_link(a.path, f.dir / "set.0002.qvr");
    s.normal.files.push_back(f.add("b", pseudoRandom(70000, 1)));
    s.kind = OutputKind::Volumes;
    s.volumeLimit = 1;
    s.outputName = (f.dir / "set.qvr").string();
    EXPECT_EQ(f.run(s).error, JobError::OutputIsInput);
    EXPECT_TRUE(fs::exists(f.dir / "set.0001.qvr"));  // complete before the refusal: it stays
    EXPECT_EQ(readFile(f.dir / "set.0002.qvr"), "precious");
}

TEST(CompressionJob, OutputThatCannotBeCreatedAsksAbortRetry) {
    Fixture f;
    JobSettings s;
    s.outputName = (f.dir / "missing" / "out.qvr").string();
    s.normal.files = {f.add("a", "a")};
    f.dialogs.expectMessage(Answer::Retry, "[" + s.outputName + "]");
    f.dialogs.expectMessage(Answer::Abort, "[" + s.outputName + "]");
    JobResult r = f.run(s);
    EXPECT_EQ(r.error, JobError::CannotCreateOutput);
    EXPECT_TRUE(f.dialogs.allAnswered());
    ASSERT_EQ(f.dialogs.asked().size(), 2u);
    EXPECT_EQ(f.dialogs.asked()[0].buttons, platform::Buttons::AbortRetry);

    // Retry succeeds once the folder exists (made while the question is open).
    struct MakeFolderThenRetry final : platform::Dialogs {
        fs::path folder;
        int asked = 0;
        Answer message(platform::BoxKind, std::string_view, std::string_view, platform::Buttons) override {
            ++asked;
            fs::create_directories(folder);
            return Answer::Retry;
        }
        std::optional<std::string> openFile(const platform::FileDialogRequest&) override { return {}; }
        std::optional<std::string> saveFile(const platform::FileDialogRequest&) override { return {}; }
    } dialogs;
    dialogs.folder = f.dir / "missing";
    JobServices services = f.services();
    services.dialogs = &dialogs;
    CompressionJob job(s, services);
    job.start();
    job.wait();
    EXPECT_EQ(job.result().state, JobState::Finished);
    EXPECT_EQ(dialogs.asked, 1);
    expectContents(f, quindrell::testing::checkSingleArchive(s.outputName, "", ""));
}

TEST(CompressionJob, DiskFullAsksAndRetryGoesOn) {
    Fixture f;
    JobSettings s = mixedJob(f, f.dir / "full.qvr");
    std::atomic<int> calls{0};
    // The free-space check finds the disk full on its 3rd look, before the blocks are written
    // (after the placeholder header and the tables).
    f.fileSystem.free = [&]() -> std::optional<std::uint64_t> {
        return ++calls == 3 ? std::optional<std::uint64_t>(10) : std::nullopt;
    };
    f.dialogs.expectMessage(Answer::Retry, "[\"" + f.dir.path().string() + "\"]");
    JobResult r = f.run(s);
    ASSERT_EQ(r.state, JobState::Finished) << r.detail;
    EXPECT_TRUE(f.dialogs.allAnswered());
    expectContents(f, quindrell::testing::checkSingleArchive(f.dir / "full.qvr", "clave secreta", "clave dos"));
}

TEST(CompressionJob, NearlyFullDiskIsAskedAboutOnlyForBytesThatExtendTheOutput) {
    // A disk of a fixed capacity: free space is what the outputs in the folder leave of it. The
    // finishing rewrites (final headers, the block table and its MD5) take no new space, so a
    // disk that has room for the complete outputs and the 20-byte margin asks nothing; with
    // one byte less the last write that extends an output is asked about.
    for (OutputKind kind : {OutputKind::Single, OutputKind::Volumes}) {
        SCOPED_TRACE(static_cast<int>(kind));
        auto run = [&](std::optional<std::uint64_t> capacity, bool asked) {
            Fixture f;
            JobSettings s;
            s.kind = kind;
            s.volumeLimit = 100000;  // three volumes
            s.outputName = (f.dir / "o.qvr").string();
            s.normal.files = {f.add("a", pseudoRandom(65535 * 3, 4)), f.add("b", text(50000, 5))};
            auto used = [&] {
                std::uint64_t n = 0;
                for (const auto& e : fs::directory_iterator(f.dir.path()))
                    if (e.is_regular_file()) n += e.file_size();
                return n;
            };
            f.fileSystem.free = [&]() -> std::optional<std::uint64_t> {
                if (!capacity) return std::nullopt;
                return *capacity - used();
            };
            if (asked) {  // Abort, then Yes to cancel and to delete
                f.dialogs.expectMessage(Answer::Abort, "[\"");
                f.dialogs.expectMessage(Answer::Yes, "<455>");
                f.dialogs.expectMessage(Answer::Yes, "<457>");
            }
            JobResult r = f.run(s);
            EXPECT_EQ(r.state, asked ? JobState::Cancelled : JobState::Finished) << r.detail;
            EXPECT_TRUE(f.dialogs.allAnswered());
            EXPECT_EQ(f.dialogs.asked().size(), asked ? 3u : 0u);
            return used();
        };
        const std::uint64_t total = run(std::nullopt, false);
        ASSERT_GT(total, 65535u * 3);
        run(total + 21, false);
        run(total + 20, true);
    }
}

// Abort in the disk-full question runs the Cancel button's questions: No goes back to the
// disk-full question, Yes cancels, and the answer to "delete the incomplete archive?" decides
// what happens to the output being written. Complete volumes of a set always stay, byte for byte
// those of the same job run without a fault.
TEST(CompressionJob, DiskFullAbortAsksTheCancelQuestions) {
    for (OutputKind kind : {OutputKind::Single, OutputKind::Volumes}) {
        for (Answer deleteIt : {Answer::Yes, Answer::No}) {
            const bool volumes = kind == OutputKind::Volumes;
            SCOPED_TRACE(std::string(volumes ? "volumes" : "single") + (deleteIt == Answer::Yes ? ", delete" : ", keep"));
            Fixture f;
            JobSettings s;
            s.kind = kind;
            s.volumeLimit = 100000;  // one block of noise per volume
            s.workers = 2;
            s.normal.files = {f.add("a", pseudoRandom(65535 * 30, 1))};
            fs::create_directories(f.dir / "whole");
            fs::create_directories(f.dir / "cut");
            s.outputName = (f.dir / "whole" / "o.qvr").string();
            ASSERT_EQ(f.run(s).state, JobState::Finished);

            // The disk fills up when volume 4 begins (a single archive: at its third write).
            std::atomic<int> n{0};
            f.files.writeError = [&](const std::string& path) {
                const bool full = volumes ? path.find("o.0004.qvr.") != std::string::npos : ++n >= 3;
                return full ? ENOSPC : 0;
            };
            f.dialogs.expectMessage(Answer::Abort, "[\"");
            f.dialogs.expectMessage(Answer::No, "<455>");
            f.dialogs.expectMessage(Answer::Abort, "[\"");
            f.dialogs.expectMessage(Answer::Yes, "<455>");
            f.dialogs.expectMessage(deleteIt, "<457>");
            s.outputName = (f.dir / "cut" / "o.qvr").string();
            CompressionJob job(s, f.services());
            job.start();
            job.wait();
            const JobResult r = job.result();
            const std::vector<std::string> log = job.takeLog();
            EXPECT_TRUE(f.dialogs.allAnswered());
            EXPECT_EQ(r.state, JobState::Cancelled);
            EXPECT_EQ(r.error, JobError::DiskFull);
            // The log says why the job stopped, and not that a user cancelled it.
            const std::string why = "<" + std::to_string(kDiskFullLog.number) + ">[\"" + (f.dir / "cut").string() + "\"]";
            const auto at = std::find(log.begin(), log.end(), why);
            ASSERT_NE(at, log.end());
            EXPECT_TRUE(std::find(log.begin(), log.end(), "<456>") == log.end());

            const std::string unfinished = volumes ? "o.0004.qvr" : "o.qvr";
            const std::string deleted = "<1046>[" + (f.dir / "cut" / unfinished).string() + "]<1047>";
            std::vector<std::string> expected;
            if (volumes) expected = {"o.0001.qvr", "o.0002.qvr", "o.0003.qvr"};
            for (const std::string& name : expected)
                EXPECT_EQ(readFile(f.dir / "cut" / name), readFile(f.dir / "whole" / name)) << name;
            if (deleteIt == Answer::Yes) {
                EXPECT_TRUE(std::find(log.begin(), log.end(), deleted) != log.end());
            } else {
                expected.push_back(unfinished);
                EXPECT_TRUE(std::find(log.begin(), log.end(), deleted) == log.end());
            }
            EXPECT_EQ(f.outputsLeft(f.dir / "cut"), expected) << "no temporary file either";
            std::vector<std::string> outputs;
            for (const std::string& name : expected) outputs.push_back((f.dir / "cut" / name).string());
            EXPECT_EQ(r.outputs, outputs);
        }
    }
}

// A set that fails in its middle keeps its complete volumes and loses only the one being written:
// a volume that cannot be created (Abort), a write that fails.
TEST(CompressionJob, FailureInTheMiddleOfASetKeepsTheCompleteVolumes) {
    struct Case {
        const char* what;
        bool createFails;
        JobError error;
        common::MessageId logged;
    } cases[] = {
        {"volume 4 cannot be created", true, JobError::CannotCreateOutput, common::msg::COMPR_TEXTO3},
        {"a write of volume 4 fails", false, JobError::WriteFailed, common::msg::COMPR_TEXTO27},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        JobSettings s;
        s.kind = OutputKind::Volumes;
        s.volumeLimit = 100000;
        s.normal.files = {f.add("a", pseudoRandom(65535 * 6, 1)), f.add("b", text(1000, 2))};
        fs::create_directories(f.dir / "whole");
        fs::create_directories(f.dir / "cut");
        s.outputName = (f.dir / "whole" / "o.qvr").string();
        ASSERT_EQ(f.run(s).state, JobState::Finished);

        auto volume4 = [](const std::string& path) { return path.find("o.0004.qvr.") != std::string::npos; };
        if (c.createFails) {
            f.files.createError = [&](const std::string& path) { return volume4(path) ? EACCES : 0; };
            f.dialogs.expectMessage(Answer::Abort, "o.0004.qvr]");
        } else {
            f.files.writeError = [&](const std::string& path) { return volume4(path) ? EIO : 0; };
        }
        s.outputName = (f.dir / "cut" / "o.qvr").string();
        CompressionJob job(s, f.services());
        job.start();
        job.wait();
        const JobResult r = job.result();
        EXPECT_EQ(r.state, JobState::Failed);
        EXPECT_EQ(r.error, c.error) << r.detail;
        EXPECT_TRUE(f.dialogs.allAnswered());
        EXPECT_TRUE(hasLine(job.takeLog(), c.logged));
        const std::vector<std::string> kept = {"o.0001.qvr", "o.0002.qvr", "o.0003.qvr"};
        EXPECT_EQ(f.outputsLeft(f.dir / "cut"), kept);
        for (const std::string& name : kept)
            EXPECT_EQ(readFile(f.dir / "cut" / name), readFile(f.dir / "whole" / name)) << name;
        ASSERT_EQ(r.outputs.size(), 3u);
        EXPECT_EQ(r.outputs.back(), (f.dir / "cut" / "o.0003.qvr").string());
    }
}

TEST(CompressionJob, InputThatVanishesOrShrinksAsksAbortRetry) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> change;
    };
    const Case cases[] = {
        {"vanishes", [](const fs::path& p) { fs::remove(p); }},
        {"shrinks", [](const fs::path& p) { fs::resize_file(p, 1000); }},
    };
    for (const Case& c : cases) {
        Fixture f;
        JobSettings s;
        s.outputName = (f.dir / "o.qvr").string();
        ListedFile victim = f.add("b", text(150000, 2));
        s.normal.files = {f.add("a", "a"), victim, f.add("c", "c")};
        // Listed by the table pass (1st opening); changed before the reader opens it.
        f.files.beforeOpen = [&](const std::string& path, int nth) {
            if (path == victim.path && nth == 2) c.change(path);
        };
        f.dialogs.expectMessage(Answer::Retry, "[" + victim.path + "]");
        f.dialogs.expectMessage(Answer::Abort, "[" + victim.path + "]");
        JobResult r = f.run(s);
        EXPECT_EQ(r.state, JobState::Failed) << c.what;
        EXPECT_EQ(r.error, JobError::CannotReadInput) << c.what;
        EXPECT_NE(r.detail.find(victim.path), std::string::npos);
        EXPECT_TRUE(f.dialogs.allAnswered()) << c.what;
        EXPECT_TRUE(f.outputsLeft(f.dir.path()).empty()) << c.what;
    }
}

TEST(CompressionJob, ShrunkInputRestoredBeforeRetryGivesAGoodArchive) {
    Fixture f;
    JobSettings s;
    s.outputName = (f.dir / "o.qvr").string();
    ListedFile victim = f.add("b", text(150000, 2));
    s.normal.files = {victim};
    f.files.beforeOpen = [&](const std::string& path, int nth) {
        if (nth == 2) fs::resize_file(path, 10);
        if (nth == 3) writeFile(path, f.contents["b"]);
    };
    f.dialogs.expectMessage(Answer::Retry);
    ASSERT_EQ(f.run(s).state, JobState::Finished);
    expectContents(f, quindrell::testing::checkSingleArchive(s.outputName, "", ""));
}

// A file that grows after it was listed is stored with its listed size, and the log says so
// (the archive does not hold it as it is now): files of one chunk, of a whole number of chunks
// and of several.
TEST(CompressionJob, InputThatGrowsIsPackedWithItsListedSizeAndNoted) {
    for (const std::size_t size : {10u, 65535u, 150000u}) {
        SCOPED_TRACE(size);
        Fixture f;
        JobSettings s;
        s.outputName = (f.dir / "o.qvr").string();
        ListedFile grows = f.add("g", text(size, 1));
        s.normal.files = {f.add("before", "before"), grows, f.add("after", "after")};
        f.files.beforeOpen = [&](const std::string& path, int nth) {
            if (path == grows.path && nth == 2) writeFile(path, f.contents["g"] + "appended later");
        };
        CompressionJob job(s, f.services());
        job.start();
        job.wait();
        const JobResult r = job.result();
        ASSERT_EQ(r.state, JobState::Finished);
        expectContents(f, quindrell::testing::checkSingleArchive(s.outputName, "", ""));
        const std::string line =
            "<1302>[" + grows.path + "]<1303>" + common::INTTOSTRC(static_cast<std::int64_t>(size));
        EXPECT_EQ(r.filesChanged, 1u);
        EXPECT_EQ(r.notes, std::vector<std::string>{line});
        const std::vector<std::string> log = job.takeLog();
        EXPECT_NE(std::find(log.begin(), log.end(), line), log.end());
    }
}

// A path with control characters (in a folder above the stored name, which alone is checked) is
// escaped in the question about it and in the log line of the Abort.
TEST(CompressionJob, PathsInQuestionsAndLogLinesAreEscaped) {
    Fixture f;
    JobSettings s;
    s.outputName = (f.dir / "o.qvr").string();
    ListedFile odd = f.add("e\x1b[2Jd/f", "gone before it is read");
    odd.name = "f";
    s.normal.files = {odd};
    f.files.beforeOpen = [&](const std::string& path, int nth) {
        if (nth == 2) fs::remove(path);
    };
    const std::string shown = "[" + (f.src() / "e\\x1b[2Jd/f").string() + "]";
    f.dialogs.expectMessage(Answer::Abort, "<446>" + shown + "<447>");
    CompressionJob job(s, f.services());
    job.start();
    job.wait();
    EXPECT_EQ(job.result().error, JobError::CannotReadInput);
    EXPECT_TRUE(f.dialogs.allAnswered());
    const std::vector<std::string> log = job.takeLog();
    EXPECT_NE(std::find(log.begin(), log.end(), "<448>" + shown + "."), log.end()) << ::testing::PrintToString(log);
}

TEST(CompressionJob, UnreadableFileInTheTablePassAsksRetryCancel) {
    Fixture f;
    JobSettings s;
    s.outputName = (f.dir / "o.qvr").string();
    s.normal.files = {f.add("a", "a"), {(f.dir / "nowhere").string(), "nowhere"}};
    f.dialogs.expectMessage(Answer::Cancel, "nowhere");
    JobResult r = f.run(s);
    EXPECT_EQ(r.error, JobError::CannotReadInput);
    EXPECT_EQ(f.dialogs.asked().at(0).buttons, platform::Buttons::RetryCancel);
    EXPECT_TRUE(f.outputsLeft(f.dir.path()).empty());
}

TEST(CompressionJob, PauseHoldsTheJobAndCancelDeletesTheOutput) {
    Fixture f;
    JobSettings s;
    s.outputName = (f.dir / "o.qvr").string();
    s.workers = 2;
    s.normal.files = {f.add("a", pseudoRandom(65535 * 200, 1))};
    CompressionJob job(s, f.services());
    job.pause();
    job.start();
    // Paused from the start: set-up runs, but no block is written.
    for (int i = 0; i < 200 && job.progress().state != JobState::Running; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    JobProgress p = job.progress();
    EXPECT_EQ(p.state, JobState::Running);
    EXPECT_TRUE(p.paused);
    EXPECT_EQ(p.blocksDone, 0u);
    EXPECT_EQ(p.blocksTotal, 201u);
    job.resume();
    for (int i = 0; i < 2000 && job.progress().blocksDone == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    job.cancel();
    job.wait();
    EXPECT_EQ(job.result().state, JobState::Cancelled);
    EXPECT_TRUE(f.outputsLeft(f.dir.path()).empty());
    bool loggedDeletion = false;
    for (const auto& line : job.takeLog()) loggedDeletion |= line.find(s.outputName) != std::string::npos;
    EXPECT_TRUE(loggedDeletion);
}

TEST(CompressionJob, ProgressCountsEverything) {
    Fixture f;
    JobSettings s = mixedJob(f, f.dir / "p.qvr");
    CompressionJob job(s, f.services());
    job.start();
    job.wait();
    JobProgress p = job.progress();
    EXPECT_EQ(p.state, JobState::Finished);
    EXPECT_EQ(p.filesTotal, 10u);
    EXPECT_EQ(p.filesRemaining, 0u);
    EXPECT_EQ(p.bytesRemaining, 0);
    EXPECT_EQ(p.blocksDone, p.blocksTotal);
    std::int64_t total = 0;
    for (const auto& [n, b] : f.contents) total += static_cast<std::int64_t>(b.size());
    EXPECT_EQ(p.bytesRead, total);
    EXPECT_EQ(p.bytesTotal, total);
    EXPECT_EQ(p.currentName, "hidden\\h2");
    EXPECT_FALSE(job.takeLog().empty());
}

// The step gauges: step 1 follows the files opened by the table pass in steps of 50, step 2 the
// block table; at the end they show the whole table (a set: its last volume's tables).
TEST(CompressionJob, StepProgressFollowsTheTablePasses) {
    Fixture f;
    JobSettings s;
    s.outputName = (f.dir / "steps.qvr").string();
    s.workers = 4;
    for (int i = 0; i < 1100; ++i) s.normal.files.push_back(f.add("f" + std::to_string(i), "x"));
    s.normal.files.push_back(f.add("big", pseudoRandom(65535 * 3, 1)));
    CompressionJob job(s, f.services());
    std::mutex m;
    std::vector<std::uint32_t> seen;
    f.files.beforeOpen = [&](const std::string&, int nth) {
        const JobProgress p = job.progress();
        std::lock_guard lock(m);
        if (nth == 1) seen.push_back(p.step1Done);
    };
    job.start();
    job.wait();
    ASSERT_EQ(job.result().state, JobState::Finished);
    JobProgress p = job.progress();
    EXPECT_EQ(p.step1Done, 1101u);
    EXPECT_EQ(p.step1Total, 1101u);
    EXPECT_EQ(p.step2Done, 1104u);
    EXPECT_EQ(p.step2Total, 1104u);
    ASSERT_EQ(seen.size(), 1101u);
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](std::uint32_t n) { return n % 50 == 0 && n < 1101; }));
    EXPECT_GE(*std::max_element(seen.begin(), seen.end()), 1000u);

    // A set: volume after volume, the files up to the volume's last one and its blocks.
    s.kind = OutputKind::Volumes;
    s.volumeLimit = 100000;
    s.outputName = (f.dir / "set.qvr").string();
    s.normal.files = {f.add("a", pseudoRandom(65535 * 3, 2)), f.add("b", "b"), f.add("c", "c")};
    f.files.beforeOpen = nullptr;
    CompressionJob set(s, f.services());
    set.start();
    set.wait();
    ASSERT_EQ(set.result().state, JobState::Finished);
    p = set.progress();
    EXPECT_EQ(p.step1Done, 3u);
    EXPECT_EQ(p.step1Total, 3u);
    EXPECT_EQ(p.step2Total, 4u);  // the last volume: a's third block and empty last chunk, b and c
    EXPECT_EQ(p.step2Done, 4u);
}

namespace {

std::uint32_t dataStartOf(const std::string& bytes) {
    auto h = archive::decodeHeader(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_TRUE(h.ok());
    return h.ok() ? h->header.dataStart : 0;
}

std::uint32_t fileTableOffsetOf(const std::string& bytes) {
    auto h = archive::decodeHeader(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_TRUE(h.ok());
    return h.ok() ? h->header.fileTableOffset : 0;
}

}  // namespace

// A cancel from another thread while blocks are being written, deleting or keeping the outputs.
// Kept files are checked against the same job run to its end (an archive's bytes never depend on
// timing): volumes closed before the cancel are identical, and the unfinished output holds every
// block written so far, byte for byte, after its tables.
TEST(CompressionJob, CancelDeletesOrKeepsWhatWasWritten) {
    for (OutputKind kind : {OutputKind::Single, OutputKind::Volumes}) {
        for (CancelMode mode : {CancelMode::DeleteOutputs, CancelMode::KeepPartial}) {
            SCOPED_TRACE(std::string(kind == OutputKind::Single ? "single" : "volumes") +
                         (mode == CancelMode::KeepPartial ? ", keep" : ", delete"));
            Fixture f;
            JobSettings s;
            s.kind = kind;
            s.volumeLimit = 150'000;  // two blocks of noise per volume
            s.workers = 2;            // six chunks in flight at most
            const ListedFile a = f.add("a", pseudoRandom(65535 * 20, 1));  // blocks 0..20
            const ListedFile b = f.add("b", pseudoRandom(65535 * 30 + 5, 2));
            s.normal.files = {a, b};
            fs::create_directories(f.dir / "whole");
            fs::create_directories(f.dir / "cut");
            s.outputName = (f.dir / "whole" / "o.qvr").string();
            ASSERT_EQ(f.run(s).state, JobState::Finished);

            // The reader stops before block 31 until 25 blocks are written, then the job is cancelled.
            s.outputName = (f.dir / "cut" / "o.qvr").string();
            CompressionJob job(s, f.services());
            std::atomic<bool> fired{false};
            f.files.beforeRead = [&](const std::string& path, std::uint64_t offset) {
                if (path != b.path || offset < 10 * 65535 || fired.exchange(true)) return;
                for (int i = 0; i < 10000 && job.progress().blocksDone < 25; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                job.cancel(mode);
            };
            job.start();
            job.wait();
            const JobResult r = job.result();
            const std::vector<std::string> log = job.takeLog();
            EXPECT_EQ(r.state, JobState::Cancelled);
            EXPECT_TRUE(hasLine(log, common::msg::COMPR_TEXTO20));
            EXPECT_GE(r.blocks, 25u);
            EXPECT_LE(r.blocks, 31u);
            const std::vector<std::string> left = f.outputsLeft(f.dir / "cut");
            std::vector<std::string> all = f.outputsLeft(f.dir / "whole");
            if (mode == CancelMode::DeleteOutputs) {
                // Only the output being written goes: a single archive, or the set's last volume.
                // The complete volumes before it stay, byte for byte those of the whole job.
                const std::string unfinished =
                    kind == OutputKind::Single
                        ? "o.qvr"
                        : archive::volumeFileName("o.qvr", static_cast<std::uint32_t>(left.size() + 1));
                const std::string deleted = "<1046>[" + (f.dir / "cut" / unfinished).string() + "]<1047>";
                if (kind == OutputKind::Single || hasLine(log, kUnfinishedDeleted)) {
                    EXPECT_EQ(log.back(), deleted);
                }
                if (kind == OutputKind::Single) EXPECT_TRUE(left.empty());
                else EXPECT_GE(left.size(), 11u);
                ASSERT_LE(left.size(), all.size());
                all.resize(left.size());
                EXPECT_EQ(left, all);
                for (const std::string& n : left)
                    EXPECT_EQ(readFile(f.dir / "cut" / n), readFile(f.dir / "whole" / n)) << n;
                EXPECT_EQ(r.outputs.size(), left.size());
                continue;
            }
            EXPECT_FALSE(hasLine(log, kUnfinishedDeleted));
            // The kept files are the first outputs of the whole job, under the same names.
            ASSERT_GE(all.size(), left.size());
            all.resize(left.size());
            ASSERT_EQ(left, all);
            // Two blocks of noise per volume, three for the one with file a's empty last chunk.
            EXPECT_GE(left.size(), kind == OutputKind::Single ? 1u : 12u);
            std::vector<std::string> outputs;
            for (const std::string& n : left) outputs.push_back((f.dir / "cut" / n).string());
            EXPECT_EQ(r.outputs, outputs);

            // Volumes closed before the cancel are whole; the unfinished output holds the blocks
            // written after its tables, exactly as the whole job wrote them.
            std::int64_t stored = 0;
            bool unfinished = false;
            for (std::size_t i = 0; i < left.size(); ++i) {
                const std::string kept = readFile(f.dir / "cut" / left[i]);
                const std::string whole = readFile(f.dir / "whole" / left[i]);
                EXPECT_TRUE(
                    archive::hasQvrMagic(std::span(reinterpret_cast<const std::uint8_t*>(kept.data()), kept.size())));
                if (kind == OutputKind::Volumes && kept == whole) {
                    EXPECT_FALSE(unfinished) << "a whole volume after the unfinished one: " << left[i];
                    stored += fileTableOffsetOf(whole) - archive::kHeaderSize2;
                    continue;
                }
                EXPECT_EQ(i + 1, left.size()) << "unfinished output before the last: " << left[i];
                unfinished = true;
                const std::uint32_t start = dataStartOf(whole);
                ASSERT_GE(kept.size(), start);
                stored += static_cast<std::int64_t>(kept.size() - start);
                EXPECT_EQ(kept.substr(start), whole.substr(start, kept.size() - start)) << left[i];
            }
            EXPECT_EQ(stored, r.storedBytes);
        }
    }
}

// A cancel that comes as volume 1 takes its name: volume 2, made before it so that the job always
// holds an output in the folder, is deleted, and the log names a volume only once it is made.
TEST(CompressionJob, AVolumeIsLoggedOnlyOnceItIsMade) {
    Fixture f;
    JobSettings s;
    s.kind = OutputKind::Volumes;
    s.volumeLimit = 100000;
    s.normal.files = {f.add("a", pseudoRandom(65535 * 4, 3))};
    s.outputName = (f.dir / "o.qvr").string();
    CompressionJob job(s, f.services());
    f.fileSystem.afterRename = [&](const std::string& to) {
        if (to.find(".0001.qvr") != std::string::npos) job.cancel();
    };
    job.start();
    job.wait();
    EXPECT_EQ(job.result().state, JobState::Cancelled);
    const std::vector<std::string> log = job.takeLog();
    std::vector<std::string> named;
    for (const std::string& l : log)
        if (l.rfind("<444>", 0) == 0) named.push_back(l);
    const std::string second = (f.dir / "o.0002.qvr").string();
    EXPECT_EQ(named, (std::vector<std::string>{"<444>[" + (f.dir / "o.0001.qvr").string() + "]", "<444>[" + second + "]"}))
        << ::testing::PrintToString(log);
    EXPECT_EQ(log.back(), "<1046>[" + second + "]<1047>");
    EXPECT_EQ(f.outputsLeft(f.dir.path()), std::vector<std::string>{"o.0001.qvr"});
}

// Enough files for the table pass to run on several threads: the entries keep the list order, and
// a file that cannot be opened there is asked about in its place; after Retry it is packed.
TEST(CompressionJob, ManyFilesKeepTheirOrderAndAnUnreadableOneIsAskedAbout) {
    Fixture f;
    JobSettings s;
    s.outputName = (f.dir / "many.qvr").string();
    s.workers = 4;
    std::vector<std::string> names;
    for (int i = 0; i < 1100; ++i) {
        const std::string name = "d" + std::to_string(i % 7) + "/f" + std::to_string(i);
        names.push_back(name);
        if (i == 700) {  // created only when the question comes
            f.contents[name] = "late " + name;
            s.normal.files.push_back({(f.src() / name).string(), name});
        } else {
            s.normal.files.push_back(f.add(name, text(static_cast<std::size_t>(i * 37 % 3000), i)));
        }
    }
    const fs::path late = f.src() / names[700];
    f.dialogs.expectMessage(Answer::Retry, "[" + late.string() + "]");  // the 2nd opening fails too
    f.files.beforeOpen = [&](const std::string& path, int nth) {
        if (path == late.string() && nth == 3) writeFile(late, f.contents[names[700]]);
    };
    JobResult r = f.run(s);
    ASSERT_EQ(r.state, JobState::Finished) << r.detail;
    EXPECT_EQ(f.dialogs.asked().size(), 1u);
    const DecodedArchive a = quindrell::testing::checkSingleArchive(s.outputName, "", "");
    EXPECT_EQ(a.order, names);
    expectContents(f, a);
}
