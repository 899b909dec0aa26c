/*
 * Builds test trees, drives listing and extraction without a window, and turns the outcome into
 * plain text that tests compare with a reference tool's. A test typically packs a tree through sh,
 * fills a session with listInto, extracts from that session and hands both folders to differences.
 * Shell failures are non-fatal expectations, so the calling test runs on after one.
 */
#include "foreign_helpers.h"

#include <algorithm>
#include <sstream>

#include "core/extract/foreign_extraction.h"
#include "core/extract/foreign_listing.h"
#include "core/extract/listing_model.h"

namespace quindrell::testing::foreign {

// A single quote cannot be escaped inside single quotes, so each one closes the string, adds an
// escaped quote and reopens it: it's becomes 'it'\''s'.
std::string q(const fs::path& p) {
    std::string out = "'";
    for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string sh(const std::string& line, bool allowFailure) {
    int status = 0;
    // The parentheses make the redirection cover every command in the line, not just the last, so
    // error text is returned too.
    std::string out = runCommand("(" + line + ") 2>&1", &status);
    if (!allowFailure) {
        EXPECT_EQ(status, 0) << line << "\n" << out;
    }
    return out;
}

// The arguments go to the shell as they are, so callers must quote paths with q.
std::string oracle(const std::string& args) {
    int status = 0;
    std::string out =
        runCommand("/usr/bin/python3 " + q(std::string(QUINDRELL_TEST_DATA) + "/foreign/oracle.py") + " " + args, &status);
    EXPECT_EQ(status, 0) << args;
    return out;
}

namespace {

std::string pattern(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        // The top byte is kept because the low bits of a generator modulo 2^32 repeat after short
        // periods. The same seed gives the same bytes on every run.
        c = static_cast<char>(x >> 24);
    }
    return s;
}

}  // namespace

void makeTree(const fs::path& root, bool longNames) {
    writeFile(root / "a.txt", "hello");
    writeFile(root / "zero", "");
    writeFile(root / "one", "1");
    writeFile(root / "r512", pattern(512, 1));
    writeFile(root / "r513", pattern(513, 2));
    writeFile(root / "with space" / "日本語 ファイル.txt", "こんにちは");
    writeFile(root / "sub" / "big.bin", pattern(300000, 3));
    if (longNames) {
        writeFile(root / (std::string(96, 'n') + ".txt"), "hundred");
        const std::string d(60, 'd');
        writeFile(root / d / d / d / (std::string(110, 'f') + ".txt"), "deep");
    }
    fs::create_hard_link(root / "a.txt", root / "hard.txt");
    fs::create_symlink("a.txt", root / "sym");
}

bool listInto(archive::ArchiveSession& s, const fs::path& archive, ScriptedDialogs& dialogs) {
    extract::ForeignListingUi ui;
    ui.dialogs = &dialogs;
    return extract::FUN_DESCOMPRIMIR_ZIP_RAR(s, archive.string(), ui);
}

std::string rowsOf(const archive::ArchiveSession& s) {
    std::vector<std::pair<std::string, std::int64_t>> rows;
    for (const auto& f : s.FICHEROS) rows.emplace_back(f.NOMBRE, f.TAM);
    // Pairs sort by name first and by size only between equal names, although the size is printed
    // first.
    std::sort(rows.begin(), rows.end());
    std::string out;
    for (const auto& [name, size] : rows) out += std::to_string(size) + "\t" + name + "\n";
    return out;
}

std::string Extracted::logText() const {
    std::string out;
    for (const auto& l : log) out += l + "\n";
    return out;
}

namespace {

Extracted run(const archive::ArchiveSession& s, const fs::path& dest) {
    ScriptedDialogs dialogs;
    extract::ExtractionSettings st;
    st.destination = dest.string();
    extract::ForeignExtractionJob job(s, st, {&dialogs, nullptr, nullptr});
    job.start();
    // The log and the result are taken only after the job has ended.
    job.wait();
    Extracted e;
    e.log = job.takeLog();
    e.result = job.result();
    return e;
}

}  // namespace

Extracted extractAll(const archive::ArchiveSession& s, const fs::path& dest) {
    // The hand-over works on a copy, so the caller's session stays const and can be extracted
    // again.
    archive::ArchiveSession copy = s;
    extract::handOver(copy, extract::selectAllForeign(copy));
    return run(copy, dest);
}

// Hands the selection to the caller's own session, unlike extractAll. Each value must be below
// FICHEROS.size(), and a repeated value adds its size to the total again.
Extracted extractValues(archive::ArchiveSession& s, const fs::path& dest, const std::vector<std::uint32_t>& values) {
    extract::Selection sel;
    for (std::uint32_t v : values) {
        sel.values.push_back(v);
        sel.total += s.FICHEROS[v].TAM;
    }
    extract::handOver(s, sel);
    return run(s, dest);
}

std::string differences(const fs::path& ours, const fs::path& reference) {
    // Links go first, so a folder that held only links counts as empty; -depth then removes nested
    // empty folders from the inside out. The reference root can itself be deleted this way, hence
    // the mkdir, which also covers an extraction that wrote nothing.
    sh("find " + q(reference) + " -type l -delete; find " + q(reference) + " -depth -type d -empty -delete; mkdir -p " +
       q(reference) + " " + q(ours));
    int status = 0;
    std::string out = runCommand("diff -r --no-dereference " + q(ours) + " " + q(reference) + " 2>&1", &status);
    return status == 0 ? std::string() : out;
}

}  // namespace quindrell::testing::foreign
