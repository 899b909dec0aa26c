// An old QKD2 archive is damaged for its integrity check wherever its extraction cannot give every
// file whole: truncations at every few bytes of the data, directory sizes and block counts that
// disagree with the records (a total that would wrap included), record lengths, and end tags that
// are missing or wrong.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/archive/records.h"
#include "core/common/byte_source.h"
#include "core/common/bytes.h"
#include "core/extract/extraction_job.h"
#include "core/extract/integrity_check.h"
#include "core/extract/qvr_reader.h"
#include "extract_helpers.h"
#include "support/qkd2_writer.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace quindrell::testing {
namespace {

namespace fs = std::filesystem;

// One intact archive is built in memory and damaged copies are derived from it, each with a label.
// judge() writes a copy to disk, reads it, runs the integrity check and then the extraction on the
// same session, and returns both verdicts. The rule tested goes one way: what the extraction
// cannot give whole, the check must not call intact, while a check stricter than the extraction is
// accepted. Copies that the reader refuses are left out.
const std::vector<Qkd2File> kFiles = {
    {"one", std::string(300, '1')}, {"empty", ""}, {"two", std::string(100, '2')}, {"three", "3"}};

struct Verdicts {
    bool opened = false;
    bool extractedWhole = false;
    bool checkedIntact = false;
};

// The number n gives each copy its own archive and output folder, so files from an earlier case
// cannot raise an overwrite question.
Verdicts judge(const fs::path& dir, const std::string& bytes, int n) {
    const fs::path file = dir / ("c" + std::to_string(n) + ".QKD2");
    writeFile(file, bytes);
    Verdicts v;
    auto s = std::make_unique<archive::ArchiveSession>();
    if (extract::FUN_DESCOMPRIMIR_COMPROBARF(*s, file.string(), false) != extract::RESULT_OK) return v;
    v.opened = true;
    {
        // The inner scope ends the check object before the extraction starts on the same session.
        extract::IntegrityCheck check(*s, extract::archiveCheckRequest(*s));
        check.wait();
        v.checkedIntact = check.errorCode() == extract::CHECK_OK;
    }
    std::vector<std::uint32_t> all(s->FICHEROS.size());
    for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
    selectValues(*s, all);
    ScriptedDialogs dialogs;
    v.extractedWhole = extract::extractedWhole(runExtraction(*s, dir / ("out" + std::to_string(n)), dialogs).result);
    return v;
}

TEST(Qkd2CheckAgreement, TheCheckFindsDamagedWhateverTheExtractionCannotGiveWhole) {
    TempDir dir;
    // Blocks of 200 bytes make "one", with its 300, span two records, so damage can also fall
    // between records of one file.
    const std::string good = makeQkd2(kFiles, {.blockSize = 200});
    const std::size_t data = good.find("SDT") + 3;
    std::vector<std::size_t> ends;  // the "FDA" tags
    // The contents are only digits and cannot hold the tag; the ASSERT below confirms one end tag
    // for each file.
    for (std::size_t at = good.find("FDA", data); at != std::string::npos; at = good.find("FDA", at + 3)) ends.push_back(at);
    ASSERT_EQ(ends.size(), kFiles.size());
    const std::size_t eof = good.rfind("EOF");
    // Directory records: size dword, block-count dword, name length, name.
    std::vector<std::size_t> records;
    // The fixed part of a record is 4 + 4 + 1 = 9 bytes, then the name: "one" starts at 22, so
    // "empty" starts at 22 + 9 + 3 = 34.
    for (std::size_t at = 22, i = 0; i < kFiles.size(); ++i) {
        records.push_back(at);
        at += 9 + static_cast<std::uint8_t>(good[at + 8]);
    }
    const auto put32 = [](std::string& b, std::size_t at, std::uint32_t v) {
        common::putLE32(reinterpret_cast<std::uint8_t*>(b.data()) + at, v);
    };
    const auto get32 = [](const std::string& b, std::size_t at) {
        return common::getLE32(reinterpret_cast<const std::uint8_t*>(b.data()) + at);
    };

    std::vector<std::pair<std::string, std::string>> cases;
    for (std::size_t cut = data; cut < good.size(); cut += 4) cases.emplace_back("cut at " + std::to_string(cut), good.substr(0, cut));
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string f = " of file " + std::to_string(i);
        // The largest count makes a 32-bit sum wrap: 3 for the other files plus 0xFFFFFFFF gives 2
        // when it is set on "three".
        for (std::uint32_t count : {0u, get32(good, records[i] + 4) + 1, 0xFFFFFFFFu}) {
            std::string b = good;
            put32(b, records[i] + 4, count);
            cases.emplace_back("block count " + std::to_string(count) + f, b);
        }
        for (std::int64_t d : {-1, 1}) {
            // The empty file has no smaller size; 0 - 1 would wrap to 0xFFFFFFFF.
            if (get32(good, records[i]) == 0 && d < 0) continue;
            std::string b = good;
            put32(b, records[i], static_cast<std::uint32_t>(get32(good, records[i]) + d));
            cases.emplace_back("size " + std::to_string(d) + f, b);
        }
        std::string b = good;
        // Overwriting keeps all later offsets, while the erased tag in the next case moves the
        // rest forward by three bytes.
        b.replace(ends[i], 3, "XXX");
        cases.emplace_back("end tag" + f, b);
        cases.emplace_back("no end tag" + f, std::string(good).erase(ends[i], 3));
    }
    cases.emplace_back("no EOF", std::string(good).erase(eof, 3));
    for (std::int64_t d : {-1, 1}) {
        std::string b = good;
        // The 16-bit length follows the three-letter tag of the first data record.
        auto* len = reinterpret_cast<std::uint8_t*>(b.data()) + data + 3;
        common::putLE16(len, static_cast<std::uint16_t>(common::getLE16(len) + d));
        cases.emplace_back("record length " + std::to_string(d), b);
    }

    // The intact archive must pass on all counts, otherwise the failures below would prove
    // nothing.
    const Verdicts pristine = judge(dir.path(), good, 0);
    ASSERT_TRUE(pristine.opened && pristine.extractedWhole && pristine.checkedIntact);
    int n = 1, damagedForExtraction = 0;
    for (const auto& [label, bytes] : cases) {
        SCOPED_TRACE(label);
        const Verdicts v = judge(dir.path(), bytes, n++);
        if (!v.opened) continue;
        if (!v.extractedWhole) {
            ++damagedForExtraction;
            EXPECT_FALSE(v.checkedIntact);
        }
    }
    // More than half of the cases must have opened and failed to extract whole, so the loop cannot
    // pass by skipping nearly everything.
    EXPECT_GT(damagedForExtraction, static_cast<int>(cases.size()) / 2);
}

}  // namespace
}  // namespace quindrell::testing
