/*
 * Builds archives for tests by running the real compression job over source files written to disk,
 * and makes repeatable noise for file contents. Control-character names and repeated names in the
 * normal list go through the job under substitutes, with a map from each substitute back to the
 * wanted name. Once the job has finished, the file table of the single archive is edited in place
 * through that map. This works only because each substitute has the same stored length as the name
 * it replaces, so no offset moves.
 */
#include "support/archive_maker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>

#include "core/archive/qvr_file_table.h"
#include "core/archive/qvr_header_trailer.h"
#include "core/archive/qvr_names.h"
#include "core/common/path_text.h"
#include "core/create/compression_job.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace quindrell::testing {
namespace fs = std::filesystem;

namespace {

// Writes the files under base and lists them; a storedName replaces only the name in the list,
// while the file on disk keeps its own.
create::FileList writeList(const fs::path& base, const std::vector<SourceFile>& files) {
    std::vector<std::string> paths;
    for (const SourceFile& f : files) {
        const fs::path p = base / f.name;
        fs::create_directories(p.parent_path());
        writeFile(p, f.content);
        paths.push_back(p.string());
    }
    create::FileList list = create::FileList::fromBase(base.string() + "/", paths);
    // Pairs the two lists by index, so list.files must have the order and length of files.
    for (std::size_t i = 0; i < files.size(); ++i)
        if (!files[i].storedName.empty()) list.files[i].name = files[i].storedName;
    return list;
}

// A stand-in for a name with control characters, which the engine leaves out: each control byte
// replaced by a printable one that the name does not hold, one for one, so that the stored (zlib)
// forms of the two names have the same length and the hostile one can take its place.
std::string standIn(const std::string& hostile) {
    static constexpr std::string_view kPool = "qjzkxvwyQJZKXVWY#%&@~^";
    const std::size_t want = archive::makeStoredName(hostile)->size();
    // Each shift starts at another pool character, because the compressed length depends on the
    // characters chosen. For "a\nb\n", shift 0 tries "aqbq" and shift 1 tries "ajbj".
    for (std::size_t shift = 0; shift < kPool.size(); ++shift) {
        std::map<char, char> map;
        std::size_t next = shift;
        std::string out = hostile;
        bool fits = true;
        for (char& c : out) {
            if (!common::hasControlCharacter(std::string_view(&c, 1))) continue;
            auto [it, added] = map.try_emplace(c, '\0');
            // A repeated control character reuses its first substitute; a new one takes the next
            // pool character absent from the name.
            if (added) {
                while (next < shift + kPool.size() && hostile.find(kPool[next % kPool.size()]) != std::string::npos) ++next;
                // A full lap of the pool found no free character, so this candidate is dropped
                // below.
                if (next == shift + kPool.size()) fits = false;
                it->second = kPool[next++ % kPool.size()];
            }
            c = it->second;
        }
        if (fits && archive::makeStoredName(out)->size() == want) return out;
    }
    ADD_FAILURE() << "no stand-in of the same stored length";
    return hostile;
}

// A stand-in for the second file of a name already stored: its last character replaced by one of
// the pool, so that the stored forms have the same length and the name can be written back.
std::string twinStandIn(const std::string& name, const std::set<std::string>& taken) {
    static constexpr std::string_view kPool = "qjzkxvwyQJZKXVWY#%&@~^";
    const std::size_t want = archive::makeStoredName(name)->size();
    for (char c : kPool) {
        std::string out = name;
        // Needs a name that is not empty. A second "a.txt" becomes "a.txq", or "a.txj" if the
        // first is taken or has another stored length.
        out.back() = c;
        if (taken.count(out) == 0 && archive::makeStoredName(out)->size() == want) return out;
    }
    ADD_FAILURE() << "no stand-in of the same stored length";
    return name;
}

// Writes the hostile names over their stand-ins in the file table of a single archive.
void putHostileNames(const fs::path& archive, const std::map<std::string, std::string>& hostileOf) {
    // The table below is a view into this buffer, so edits land in it directly and it must not be
    // resized. A failed ASSERT returns before the write, leaving the file on disk unchanged.
    std::string bytes = readFile(archive);
    auto* data = reinterpret_cast<std::uint8_t*>(bytes.data());
    const auto header = archive::decodeHeader(std::span<const std::uint8_t>(data, bytes.size()));
    ASSERT_TRUE(header.ok());
    const archive::Header& h = header->header;
    const std::span<std::uint8_t> table(data + h.fileTableOffset, h.blockTableOffset - h.fileTableOffset);
    const auto read = archive::decodeFileTable(table, h.filesHere);
    ASSERT_TRUE(read.ok());
    std::size_t at = archive::kFileTableHeadSize;
    for (const archive::FileEntryRead& e : read->entries) {
        const auto name = archive::decodeStoredName(e.entry.storedName);
        if (name.ok() && hostileOf.count(*name) != 0) {
            archive::FileEntry changed = e.entry;
            changed.storedName = archive::makeStoredName(hostileOf.at(*name)).value();
            std::vector<std::uint8_t> encoded;
            ASSERT_TRUE(archive::encodeFileEntry(changed, encoded));
            // Entries lie back to back, so a different size would overwrite or misalign the next
            // one.
            ASSERT_EQ(encoded.size(), e.encodedSize);
            std::copy(encoded.begin(), encoded.end(), table.begin() + static_cast<std::ptrdiff_t>(at));
        }
        // Advances for unchanged entries too, keeping the offset in step with the loop.
        at += e.encodedSize;
    }
    // Must come after the last entry edit and before the buffer is written out.
    archive::finishFileTable(table, read->head.entriesSize);
    writeFile(archive, bytes);
}

}  // namespace

std::vector<fs::path> makeArchive(const fs::path& dir, const std::string& archiveName, const ArchiveRequest& request) {
    // Gives each call its own source folder, even when calls share dir.
    static std::atomic<int> counter{0};
    const fs::path base = dir / ("src-" + std::to_string(counter++));
    fs::create_directories(base);

    create::JobSettings settings;
    settings.outputName = (dir / archiveName).string();
    settings.kind = request.volumeLimit > 0 ? create::OutputKind::Volumes : create::OutputKind::Single;
    settings.volumeLimit = request.volumeLimit;
    settings.pass1 = request.pass1;
    settings.pass2 = request.pass2;
    settings.normal = writeList(base / "n", request.normal);
    std::map<std::string, std::string> hostileOf;  // stand-in -> hostile name
    std::set<std::string> taken;
    // Filled with all the names first, so a twin cannot take a name that comes later in the list.
    for (const create::ListedFile& f : settings.normal.files) taken.insert(f.name);
    std::set<std::string> seen;
    for (create::ListedFile& f : settings.normal.files) {
        // Copied before f.name is overwritten, as it becomes the map's value.
        const std::string hostile = f.name;
        if (common::hasControlCharacter(hostile)) f.name = standIn(hostile);
        else if (!seen.insert(hostile).second) f.name = twinStandIn(hostile, taken);
        else continue;
        taken.insert(f.name);
        hostileOf[f.name] = hostile;
    }
    settings.protectedFiles = writeList(base / "p", request.protectedFiles);
    settings.invisible = writeList(base / "i", request.invisible);
    settings.workers = request.workers;

    // Declared before the job, so it is destroyed after it.
    ScriptedDialogs dialogs;
    create::JobServices services;
    services.dialogs = &dialogs;
    create::CompressionJob job(settings, services);
    job.start();
    job.wait();
    const create::JobResult result = job.result();
    EXPECT_EQ(result.state, create::JobState::Finished) << result.detail;
    // EXPECT_EQ records the failure but does not stop, so callers get an empty list.
    if (result.state != create::JobState::Finished) return {};
    std::vector<fs::path> out;
    for (const std::string& o : result.outputs) out.emplace_back(o);
    if (!hostileOf.empty()) {
        EXPECT_EQ(out.size(), 1u) << "hostile names in a single archive only";
        putHostileNames(out.front(), hostileOf);
    }
    return out;
}

// A xorshift generator: the same seed gives the same bytes, and a longer n only extends them. Seed
// 0 starts x at 1; the first round makes it 270369 (0x42021), so the first byte is 0x21.
std::string noiseBytes(std::size_t n, std::uint32_t seed) {
    std::string s(n, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = static_cast<char>(x & 0xFF);
    }
    return s;
}

}  // namespace quindrell::testing
