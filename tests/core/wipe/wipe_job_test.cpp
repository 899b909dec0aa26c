// The wiping engine against an in-memory file system that records every write, sync, rename and
// unlink, and fails on request.

#include "core/wipe/wipe_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quindrell::wipe {
namespace {

// What one sweep wrote: the chunks (offset, length) and the kind of bytes of each.
enum class Bytes { Zeros, Ones, Mixed };

// An empty range counts as Zeros, because all_of holds on nothing and that check comes first.
// Mixed means "not uniform 0x00 or 0xFF", so a run of one other value, such as 0x5A, is Mixed too.
Bytes classify(const std::uint8_t* p, std::size_t n) {
    if (std::all_of(p, p + n, [](std::uint8_t b) { return b == 0x00; })) return Bytes::Zeros;
    if (std::all_of(p, p + n, [](std::uint8_t b) { return b == 0xFF; })) return Bytes::Ones;
    return Bytes::Mixed;
}

// One recorded call, kept in call order in FakeFiles::ops. `path` is the name at the time of the
// call, so after a rename the later records carry the new name. offset, length and bytes have
// meaning for Write, `to` for Rename; the other kinds leave placeholders there.
struct Op {
    enum Kind { Open, Write, Sync, Rename, Unlink } kind;
    std::string path;
    std::uint64_t offset = 0;
    std::size_t length = 0;
    Bytes bytes = Bytes::Mixed;
    std::string to;
};

// The calls of the engine change `files` and leave a trace in `ops`; the tests set the failure
// fields beforehand and read the trace afterwards. Nothing is locked, so a test that uses start()
// has to wait() before it looks at either.
class FakeFiles final : public WipeFiles {
public:
    struct File {
        Kind kind = Kind::Regular;
        std::vector<std::uint8_t> data;
        // An engaged but empty list is different from none: it describes a file that is one single
        // hole. Ranges have to be in ascending order without overlap, because nextData takes the
        // first one that ends after the position asked for.
        std::optional<std::vector<WipeTarget::Range>> allocated;  // none: all of it
        std::uint64_t links = 1;
    };
    std::map<std::string, File> files;
    std::vector<Op> ops;
    std::set<std::string> failOpen, failRename, failUnlink;
    // Counted over all files together, in step with `writes`; -1 matches no index, so by default
    // no write fails.
    int failWriteAt = -1;      // the n-th write (0-based) fails
    // Counts down: each rename attempt uses one up and is refused as "name exists", whatever name
    // was asked for.
    int takenNames = 0;        // renames that meet an existing name first
    // Called before the chunk is stored or refused, so a cancel or a level change made here
    // arrives while that chunk is still under way.
    std::function<void(int writeIndex, const std::string& path)> onWrite;
    int writes = 0;

    // Looks its file up by path at each call instead of holding a pointer to it. It must therefore
    // not be used after that path was renamed or unlinked: operator[] would create an empty file
    // under the old name.
    class Target final : public WipeTarget {
    public:
        Target(FakeFiles& fs, std::string path) : fs_(fs), path_(std::move(path)) {}
        std::int64_t size() override { return static_cast<std::int64_t>(fs_.files[path_].data.size()); }
        std::uint64_t links() override { return fs_.files[path_].links; }
        // Returns the first data range ending after `from`, cut so that it does not start before
        // `from`. With a range of 100000 bytes at 131070, a call with 196605 gives {196605,
        // 34465}; a call with 231070, its end, moves on to the next range because the comparison
        // is strict. No range left means only a hole follows.
        std::optional<Range> nextData(std::int64_t from) override {
            const File& f = fs_.files[path_];
            if (!f.allocated) return WipeTarget::nextData(from);
            for (const Range& r : *f.allocated)
                if (r.offset + r.length > from) return Range{std::max(from, r.offset), r.offset + r.length - std::max(from, r.offset)};
            return std::nullopt;
        }
        bool writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
            // The index is used up even when the write is refused, so a failure hits one write and
            // the following ones go through.
            const int index = fs_.writes++;
            if (fs_.onWrite) fs_.onWrite(index, path_);
            if (index == fs_.failWriteAt) return false;
            auto& data = fs_.files[path_].data;
            EXPECT_LE(offset + bytes.size(), data.size()) << "the file must never grow";
            std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(offset));
            // Recorded after the failure check: a refused write leaves neither an operation nor
            // changed bytes.
            fs_.ops.push_back({Op::Write, path_, offset, bytes.size(), classify(bytes.data(), bytes.size()), {}});
            return true;
        }
        // The Sync record is what ends a sweep in sweeps().
        bool sync() override {
            fs_.ops.push_back(Op{Op::Sync, path_, 0, 0, Bytes::Mixed, {}});
            return true;
        }

    private:
        FakeFiles& fs_;
        std::string path_;
    };

    // The filling 0x5A is neither of the two uniform patterns, so untouched contents can be told
    // from a 0x00 or 0xFF sweep.
    void add(const std::string& path, std::size_t size, Kind kind = Kind::Regular) {
        files[path] = File{kind, std::vector<std::uint8_t>(size, 0x5A), std::nullopt, 1};
    }

    Entry look(const std::string& path) override {
        auto it = files.find(path);
        if (it == files.end()) return {};
        // A link reports size 0, so it adds nothing to the total that WipeRun::go computes.
        return {it->second.kind, it->second.kind == Kind::Regular ? static_cast<std::int64_t>(it->second.data.size()) : 0};
    }
    std::unique_ptr<WipeTarget> open(const std::string& path) override {
        // Recorded before the outcome is known, so refused opens show up as well, and the absence
        // of an Open proves that the file was not even tried.
        ops.push_back(Op{Op::Open, path, 0, 0, Bytes::Mixed, {}});
        auto it = files.find(path);
        if (it == files.end() || it->second.kind != Kind::Regular || failOpen.count(path)) return nullptr;
        return std::make_unique<Target>(*this, path);
    }
    bool renameNoReplace(const std::string& from, const std::string& to, bool* exists) override {
        *exists = false;
        // The simulated collision is checked first and is the one case that sets *exists, which
        // tells the caller to draw another name. The refusals below leave it false, which stands
        // for a plain failure.
        if (takenNames > 0) {
            --takenNames;
            *exists = true;
            return false;
        }
        if (failRename.count(from) || !files.count(from) || files.count(to)) return false;
        // Only renames that succeed are recorded, so counting Rename operations leaves out refused
        // attempts.
        ops.push_back({Op::Rename, from, 0, 0, Bytes::Mixed, to});
        files[to] = std::move(files[from]);
        files.erase(from);
        return true;
    }
    bool unlink(const std::string& path) override {
        if (failUnlink.count(path) || !files.count(path)) return false;
        ops.push_back(Op{Op::Unlink, path, 0, 0, Bytes::Mixed, {}});
        // The contents are kept before the entry is erased, so a test can check which pattern the
        // file held at the moment it was deleted.
        gone[path] = files[path];
        files.erase(path);
        return true;
    }
    std::string copyOnWriteType(const std::string& path) override { return cowFolders.count(folderOf(path)) ? "btrfs" : ""; }
    void pause(std::chrono::milliseconds) override {}

    // Folders are entered with their trailing slash, as in "/cow/", because they are compared with
    // what folderOf returns.
    std::set<std::string> cowFolders;
    std::map<std::string, File> gone;  // contents at the moment of the unlink

    // The sweeps over `path`: the chunk list of each run of writes ended by a sync.
    std::vector<std::vector<Op>> sweeps(const std::string& path) const {
        // Starts with one open list; each write goes into the last list and each sync opens a new
        // one. Write, write, sync, write, sync gives lists of 2, 1 and 0 writes.
        std::vector<std::vector<Op>> out(1);
        for (const Op& op : ops) {
            if (op.path != path) continue;
            if (op.kind == Op::Write) out.back().push_back(op);
            if (op.kind == Op::Sync) out.emplace_back();
        }
        // Drops the list still open after the last sync. Writes that were not followed by a sync
        // disappear with it, so a sweep left unsynced shows up as a wrong number of sweeps.
        out.pop_back();
        return out;
    }
};

// Random bytes that are never all equal.
class CountingRandom final : public platform::RandomSource {
public:
    // 131 is odd, so neighbouring bytes always differ modulo 256 (138, 13, ...) and any fill of
    // two bytes or more is classified as Mixed. The sequence is the same in every run, which keeps
    // the tests repeatable.
    void fill(std::span<std::uint8_t> out) override {
        for (auto& b : out) b = static_cast<std::uint8_t>(n++ * 131 + 7);
    }
    std::uint64_t n = 1;
};

// `job` is declared last so that it is destroyed first, while the file system and the random
// source it was given still exist.
struct WipeRun {
    FakeFiles fs;
    CountingRandom random;
    std::vector<std::string> log;
    std::unique_ptr<WipeJob> job;

    // Runs the job to its end on the calling thread and collects its log. Tests that need another
    // total, start() or a callback that acts on the job mostly build the job themselves.
    void go(std::vector<std::string> files, int level, bool rename) {
        std::int64_t total = 0;
        for (const auto& f : files) total += fs.look(f).size;
        job = std::make_unique<WipeJob>(std::move(files), total, WipeSettings{level, rename}, WipeTexts{}, fs, random);
        job->run();
        log = job->takeLog();
    }
};

TEST(WipeJob, ChunksAre65535BytesAndEverySweepIsSyncedBeforeTheNext) {
    // The sizes sit on the edges of the chunk length: one byte, exactly one chunk, one byte over,
    // and two chunks plus one byte (131071 = 2 * 65535 + 1).
    struct Case {
        std::size_t size;
        std::vector<std::pair<std::uint64_t, std::size_t>> chunks;
    };
    const Case cases[] = {
        {1, {{0, 1}}},
        {65535, {{0, 65535}}},
        {65536, {{0, 65535}, {65535, 1}}},
        {131071, {{0, 65535}, {65535, 65535}, {131070, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        WipeRun r;
        r.fs.add("/d/f", c.size);
        // Renaming is off, so nothing may stand between the last sync and the unlink; the check on
        // the last two operations relies on it.
        r.go({"/d/f"}, 2, false);
        const auto sweeps = r.fs.sweeps("/d/f");
        ASSERT_EQ(sweeps.size(), 4u);  // 2 passes of 2 patterns, each synced
        for (const auto& sweep : sweeps) {
            std::vector<std::pair<std::uint64_t, std::size_t>> chunks;
            for (const Op& op : sweep) chunks.emplace_back(op.offset, op.length);
            EXPECT_EQ(chunks, c.chunks);
        }
        // Every sync comes before the unlink, and the contents as deleted are the last pattern.
        EXPECT_EQ(r.fs.ops.back().kind, Op::Unlink);
        EXPECT_EQ(r.fs.ops[r.fs.ops.size() - 2].kind, Op::Sync);
        const auto& data = r.fs.gone.at("/d/f").data;
        EXPECT_EQ(data.size(), c.size);
        EXPECT_EQ(classify(data.data(), data.size()), Bytes::Ones);
        EXPECT_EQ(r.log, (std::vector<std::string>{"File \"f\" Destroyed"}));
    }
}

TEST(WipeJob, PatternOrderAndPassesOfEachLevel) {
    using B = Bytes;
    struct Case {
        int level;
        int passes;
        std::vector<B> pass;  // sweeps of one pass (Mixed: random; level 1 checked per chunk)
    };
    const Case cases[] = {
        {1, 1, {B::Mixed}},
        {2, 2, {B::Zeros, B::Ones}},
        {3, 5, {B::Zeros, B::Ones, B::Mixed}},
        {4, 10, {B::Mixed, B::Zeros, B::Ones, B::Mixed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        WipeRun r;
        // Three full chunks and a short one of 10 bytes, which is still long enough for random
        // bytes to be recognised as Mixed.
        r.fs.add("/d/f", 3 * 65535 + 10);
        r.go({"/d/f"}, c.level, false);
        const auto sweeps = r.fs.sweeps("/d/f");
        ASSERT_EQ(sweeps.size(), c.pass.size() * static_cast<std::size_t>(c.passes));
        for (std::size_t i = 0; i < sweeps.size(); ++i) {
            // The sweeps of all passes lie in one list, so the remainder gives the place within a
            // pass: at level 3, sweep 7 is 7 % 3 = 1, the 0xFF sweep of the third pass.
            const B want = c.pass[i % c.pass.size()];
            for (const Op& op : sweeps[i]) {
                if (c.level == 1)
                    EXPECT_NE(op.bytes, B::Mixed) << "level 1 writes whole chunks of 0x00 or 0xFF";
                else
                    EXPECT_EQ(op.bytes, want) << "sweep " << i;
            }
        }
        EXPECT_EQ(r.fs.gone.at("/d/f").data.size(), 3u * 65535 + 10);
        // Progress counts the file once per pass, not once per sweep: at level 2 it is 196615 * 2
        // = 393230, although four sweeps were written.
        EXPECT_EQ(r.job->progress().done, static_cast<std::int64_t>(3 * 65535 + 10) * c.passes);
    }
    // Level 1 draws its pattern per chunk: over many chunks both appear.
    WipeRun r;
    r.fs.add("/d/f", 64 * 65535);
    r.go({"/d/f"}, 1, false);
    std::set<B> seen;
    const auto sweeps = r.fs.sweeps("/d/f");
    for (const Op& op : sweeps.at(0)) seen.insert(op.bytes);
    EXPECT_EQ(seen, (std::set<B>{B::Zeros, B::Ones}));
}

TEST(WipeJob, LevelChangedDuringTheRunTakesEffectAtTheNextPass) {
    WipeRun r;
    r.fs.add("/d/f", 2 * 65535);
    // During the first pass of level 2 the user picks level 4 (10 passes).
    r.fs.onWrite = [&](int index, const std::string&) {
        // Write 1 is the second chunk of the first sweep, so the 0xFF sweep of this pass is still
        // to come when the level changes, and it has to follow all the same.
        if (index == 1) r.job->setLevel(4);
    };
    std::int64_t total = 2 * 65535;
    r.job = std::make_unique<WipeJob>(std::vector<std::string>{"/d/f"}, total, WipeSettings{2, true}, WipeTexts{}, r.fs,
                                      r.random);
    r.job->run();
    const auto sweeps = r.fs.sweeps("/d/f");
    // Pass 1 keeps the patterns it started with; passes 2 to 10 are level 4's.
    ASSERT_EQ(sweeps.size(), 2u + 9u * 4u);
    EXPECT_EQ(sweeps[0].front().bytes, Bytes::Zeros);
    EXPECT_EQ(sweeps[1].front().bytes, Bytes::Ones);
    EXPECT_EQ(sweeps[2].front().bytes, Bytes::Mixed);
    EXPECT_EQ(sweeps[3].front().bytes, Bytes::Zeros);
    const auto p = r.job->progress();
    // The total follows the new level, 131070 * 10 = 1310700, and the pass made under level 2
    // counts as one of the ten, so done still meets the total.
    EXPECT_EQ(p.total, total * 10);
    EXPECT_EQ(p.done, total * 10);
    // Renames follow the passes of the level in force: 10 + 1.
    EXPECT_EQ(std::count_if(r.fs.ops.begin(), r.fs.ops.end(), [](const Op& o) { return o.kind == Op::Rename; }), 11);
}

TEST(WipeJob, FailuresAreLoggedAndNeverReportedAsDestroyed) {
    {
        SCOPED_TRACE("a write fails in the first of two passes: the second pass succeeds");
        WipeRun r;
        r.fs.add("/d/f", 100);
        // The last pass decides: the later complete pass overwrites the whole file, so the file is
        // deleted and reported destroyed, but the problem stays in the log.
        r.fs.failWriteAt = 0;
        r.go({"/d/f"}, 2, false);
        EXPECT_EQ(r.log, (std::vector<std::string>{"There is a problem accessing the file: \"/d/f\"",
                                                    "File \"f\" Destroyed"}));
    }
    {
        SCOPED_TRACE("a write fails in the last pass: the file stays");
        WipeRun r;
        r.fs.add("/d/f", 100);
        // 100 bytes are one chunk per sweep, so writes 0 and 1 belong to pass 1 and write 2 opens
        // pass 2.
        r.fs.failWriteAt = 2;  // pass 2, first sweep
        r.go({"/d/f", }, 2, true);
        EXPECT_EQ(r.log, (std::vector<std::string>{"There is a problem accessing the file: \"/d/f\""}));
        EXPECT_TRUE(r.fs.files.count("/d/f"));
        EXPECT_EQ(r.job->failedCount(), 1);
    }
    {
        SCOPED_TRACE("a file that cannot be opened at level 4: ten lines, left in place");
        WipeRun r;
        r.fs.add("/d/locked", 10);
        r.fs.add("/d/next", 10);
        r.fs.failOpen.insert("/d/locked");
        r.go({"/d/locked", "/d/next"}, 4, false);
        // One line for each of the ten passes that could not open the file, plus the line of the
        // next file, which is still processed.
        ASSERT_EQ(r.log.size(), 11u);
        EXPECT_EQ(std::count(r.log.begin(), r.log.end(), "There is a problem accessing the file: \"/d/locked\""), 10);
        EXPECT_EQ(r.log.back(), "File \"next\" Destroyed");
        EXPECT_EQ(r.fs.files.at("/d/locked").data, std::vector<std::uint8_t>(10, 0x5A));
    }
    {
        SCOPED_TRACE("a rename fails: logged, the file is still deleted, not reported destroyed");
        WipeRun r;
        r.fs.add("/d/f", 10);
        r.fs.failRename.insert("/d/f");
        r.go({"/d/f"}, 2, true);
        // One line, though level 2 would rename three times: the failure is not repeated in the
        // log. Since no rename succeeded, the unlink still uses the original name.
        EXPECT_EQ(r.log, (std::vector<std::string>{"The file could not be renamed: \"/d/f\""}));
        EXPECT_TRUE(r.fs.gone.count("/d/f"));
        EXPECT_EQ(r.job->destroyedCount(), 0);
    }
    {
        SCOPED_TRACE("the unlink fails");
        WipeRun r;
        r.fs.add("/d/f", 10);
        // The failure is tied to a name, so it takes effect here because renaming is off and the
        // file is still called "/d/f" when it is deleted.
        r.fs.failUnlink.insert("/d/f");
        r.go({"/d/f"}, 1, false);
        EXPECT_EQ(r.log, (std::vector<std::string>{"The file could not be deleted: \"/d/f\""}));
        EXPECT_EQ(r.job->failedCount(), 1);
    }
}

TEST(WipeJob, RenamesUseSeventeenCharactersOfTheTableInTheSameFolderAndNeverReplace) {
    WipeRun r;
    r.fs.add("/d/secret.txt", 10);
    r.fs.takenNames = 1;  // the first name drawn is taken: another one is drawn
    r.go({"/d/secret.txt"}, 2, true);
    std::vector<Op> renames;
    for (const Op& op : r.fs.ops)
        if (op.kind == Op::Rename) renames.push_back(op);
    ASSERT_EQ(renames.size(), 3u);  // passes + 1
    // Follows the chain of names: each rename has to start from the name the previous one gave,
    // and the unlink has to hit the last one.
    std::string current = "/d/secret.txt";
    for (const Op& op : renames) {
        EXPECT_EQ(op.path, current);
        ASSERT_EQ(folderOf(op.to), "/d/");
        const std::string name = nameOf(op.to);
        EXPECT_EQ(name.size(), 17u);
        EXPECT_EQ(name.find_first_not_of(NOMBRE_TABLA), std::string::npos) << name;
        current = op.to;
    }
    EXPECT_EQ(r.fs.ops.back().kind, Op::Unlink);
    EXPECT_EQ(r.fs.ops.back().path, current);
    EXPECT_EQ(r.log, (std::vector<std::string>{"File \"secret.txt\" Destroyed"}));
}

TEST(WipeJob, CancelDuringTheSecondOfThreeFiles) {
    WipeRun r;
    for (const char* f : {"/d/1", "/d/2", "/d/3"}) r.fs.add(f, 3 * 65535);
    // Captures the run, not the job, because the job is created further down; it exists by the
    // time the first write calls this.
    r.fs.onWrite = [&](int, const std::string& path) {
        if (path == "/d/2") r.job->cancel();
    };
    r.job = std::make_unique<WipeJob>(std::vector<std::string>{"/d/1", "/d/2", "/d/3"}, 9 * 65535,
                                      WipeSettings{2, true}, WipeTexts{}, r.fs, r.random);
    r.job->start();
    r.job->wait();
    EXPECT_TRUE(r.job->finished());
    EXPECT_TRUE(r.job->cancelled());
    // The second file's current chunk is finished and synced; most of the file still holds its
    // data, so it keeps its name and is not reported destroyed.
    const auto sweeps = r.fs.sweeps("/d/2");
    ASSERT_EQ(sweeps.size(), 1u);
    EXPECT_EQ(sweeps[0].size(), 1u);
    EXPECT_TRUE(r.fs.files.count("/d/2"));
    EXPECT_FALSE(r.fs.gone.count("/d/2"));
    EXPECT_TRUE(std::none_of(r.fs.ops.begin(), r.fs.ops.end(),
                             [](const Op& o) { return o.path == "/d/2" && o.kind == Op::Rename; }));
    // The destroyed file is logged by its bare name, the interrupted one by its full path. The
    // interrupted file counts as failed, while the third, not reached, is in neither count.
    EXPECT_EQ(r.job->takeLog(), (std::vector<std::string>{"File \"1\" Destroyed", WipeTexts{}.cancelledPart + " \"/d/2\""}));
    EXPECT_EQ(r.job->destroyedCount(), 1);
    EXPECT_EQ(r.job->failedCount(), 1);
    // The third is never touched.
    EXPECT_TRUE(std::none_of(r.fs.ops.begin(), r.fs.ops.end(), [](const Op& o) { return o.path == "/d/3"; }));
    EXPECT_EQ(r.fs.files.at("/d/3").data, std::vector<std::uint8_t>(3 * 65535, 0x5A));
}

// Where in a file's passes the cancel arrives decides: any pass cut short leaves the file; a file
// whose last chunk was written is destroyed.
TEST(WipeJob, ACancelLeavesTheFileUnlessItsLastPassIsComplete) {
    struct Case {
        const char* what;
        int cancelAtWrite;  // level 2 on 2 chunks: writes 0-1 pass 1 zeros, 2-3 ones, 4-7 pass 2
        bool destroyed;
    } cases[] = {
        {"first chunk", 0, false},
        {"end of the first sweep", 1, false},
        {"end of the first pass", 3, false},
        {"last chunk of the last pass", 7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WipeRun r;
        r.fs.add("/d/f", 2 * 65535);
        r.fs.onWrite = [&](int index, const std::string&) {
            if (index == c.cancelAtWrite) r.job->cancel();
        };
        r.job = std::make_unique<WipeJob>(std::vector<std::string>{"/d/f"}, 2 * 65535, WipeSettings{2, false},
                                          WipeTexts{}, r.fs, r.random);
        r.job->run();
        // The chunk during which the cancel came is finished and no other is begun. For the last
        // case that makes all 8 writes, so the file is complete; after write 3 the first pass is
        // whole, but the second is missing and the file stays.
        EXPECT_EQ(r.fs.writes, c.cancelAtWrite + 1);
        EXPECT_EQ(r.fs.files.count("/d/f") == 0, c.destroyed);
        EXPECT_EQ(r.job->takeLog(), (std::vector<std::string>{c.destroyed ? "File \"f\" Destroyed"
                                                                          : WipeTexts{}.cancelledPart + " \"/d/f\""}));
    }
}

TEST(WipeJob, SparseFilesAreOverwrittenOnlyWhereTheyHoldData) {
    WipeRun r;
    // 655355 bytes, so a hole of 155345 bytes follows the last data, which end at 500010.
    const std::size_t size = 10 * 65535 + 5;
    r.fs.add("/d/sparse", size);
    // 100,000 bytes from 131,070 (two chunks), 10 bytes at 500,000, a hole up to the end.
    r.fs.files["/d/sparse"].allocated = std::vector<WipeTarget::Range>{{131070, 100000}, {500000, 10}};
    r.fs.add("/d/holes", 70000);
    // emplace() makes the list present but empty; leaving it unset would mean that all 70000 bytes
    // are data.
    r.fs.files["/d/holes"].allocated.emplace();  // nothing but a hole
    r.go({"/d/sparse", "/d/holes"}, 2, false);
    const auto sweeps = r.fs.sweeps("/d/sparse");
    ASSERT_EQ(sweeps.size(), 4u);
    for (const auto& sweep : sweeps) {
        std::vector<std::pair<std::uint64_t, std::size_t>> chunks;
        // Chunks are counted from the start of each data range: 100000 bytes split into 65535 and
        // 34465, and the next chunk starts at 500000, which is no multiple of 65535.
        for (const Op& op : sweep) chunks.emplace_back(op.offset, op.length);
        EXPECT_EQ(chunks, (std::vector<std::pair<std::uint64_t, std::size_t>>{
                              {131070, 65535}, {196605, 34465}, {500000, 10}}));
    }
    for (const auto& sweep : r.fs.sweeps("/d/holes")) EXPECT_TRUE(sweep.empty());
    EXPECT_EQ(r.log, (std::vector<std::string>{"File \"sparse\" Destroyed", "File \"holes\" Destroyed"}));
    // The holes count as done: the run ends at its total.
    const auto p = r.job->progress();
    EXPECT_EQ(p.done, p.total);
}

TEST(WipeJob, AFileWithOtherHardLinksIsLeftAsItIs) {
    WipeRun r;
    r.fs.add("/d/shared", 1000);
    r.fs.files["/d/shared"].links = 2;
    r.fs.add("/d/own", 10);
    r.go({"/d/shared", "/d/own"}, 4, true);
    EXPECT_EQ(r.fs.files.at("/d/shared").data, std::vector<std::uint8_t>(1000, 0x5A));
    // An Open is allowed, since the number of links is asked of the opened target; any write,
    // sync, rename or unlink would be wrong, as the other name shares the contents.
    EXPECT_TRUE(std::none_of(r.fs.ops.begin(), r.fs.ops.end(),
                             [](const Op& o) { return o.path == "/d/shared" && o.kind != Op::Open; }));
    EXPECT_EQ(r.log, (std::vector<std::string>{WipeTexts{}.hardLinks + " \"/d/shared\"", "File \"own\" Destroyed"}));
    EXPECT_EQ(r.job->destroyedCount(), 1);
    EXPECT_EQ(r.job->failedCount(), 1);
}

TEST(WipeJob, NamesInTheLogAreEscapedOneLineEach) {
    WipeRun r;
    r.fs.add("/d/a\nb", 10);
    r.fs.add("/d/\x1b[31mred", 10);
    // Failures are looked up by the raw name. Escaping concerns the log lines alone; the file
    // operations must get the name unchanged.
    r.fs.failOpen.insert("/d/\x1b[31mred");
    r.go({"/d/a\nb", "/d/\x1b[31mred"}, 1, false);
    // The line break becomes the four characters \x0a, so the "b" after them is the next letter of
    // the name and not a part of the number.
    EXPECT_EQ(r.log, (std::vector<std::string>{"File \"a\\x0ab\" Destroyed",
                                                "There is a problem accessing the file: \"/d/\\x1b[31mred\""}));
}

TEST(WipeJob, EmptyFilesAndLinksAreRenamedAndRemovedWithoutPasses) {
    WipeRun r;
    r.fs.add("/d/empty", 0);
    r.fs.add("/d/link", 0, WipeFiles::Kind::Link);
    r.go({"/d/empty", "/d/link"}, 4, true);
    EXPECT_TRUE(std::none_of(r.fs.ops.begin(), r.fs.ops.end(), [](const Op& o) { return o.kind == Op::Open; }));
    // Two entries with 10 + 1 renames each: the number follows the level even though no pass is
    // made.
    EXPECT_EQ(std::count_if(r.fs.ops.begin(), r.fs.ops.end(), [](const Op& o) { return o.kind == Op::Rename; }), 22);
    EXPECT_EQ(r.log, (std::vector<std::string>{"File \"empty\" Destroyed", "File \"link\" Destroyed"}));
    EXPECT_TRUE(r.fs.files.empty());
    EXPECT_EQ(r.job->progress().done, 0);
}

TEST(WipeJob, CopyOnWriteFileSystemIsWarnedOncePerFolder) {
    WipeRun r;
    r.fs.add("/cow/a", 5);
    r.fs.add("/cow/b", 5);
    r.fs.add("/plain/c", 5);
    r.fs.cowFolders.insert("/cow/");
    r.go({"/cow/a", "/cow/b", "/plain/c"}, 1, false);
    // One "Destroyed" line per file and a single warning, although two files lie in the
    // copy-on-write folder.
    ASSERT_EQ(r.log.size(), 4u);
    // rfind with position 0 tests for a prefix, so the text after the file system's name is left
    // open.
    EXPECT_EQ(r.log[0].rfind(WipeTexts{}.copyOnWrite + " \"/cow/\" (btrfs)", 0), 0u) << r.log[0];
}

TEST(WipeJob, TimeLeftText) {
    // 3725 = 1 * 3600 + 2 * 60 + 5. Each part is padded to two digits.
    EXPECT_EQ(SECTOTIME(3725), "01:02:05");
    EXPECT_EQ(SECTOTIME(0), "00:00:00");
    // Hours are not turned into days and may take more than two digits.
    EXPECT_EQ(SECTOTIME(360000), "100:00:00");
    EXPECT_EQ(SECTOTIME(59), "00:00:59");
    // Needs 64-bit seconds: 1099511627776 is 305419896 hours with 2176 seconds over, which is 36
    // minutes and 16 seconds.
    EXPECT_EQ(SECTOTIME(std::int64_t{1} << 40), "305419896:36:16");
}

}  // namespace
}  // namespace quindrell::wipe
