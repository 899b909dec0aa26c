/*
 * Plants named files and lookalike decoys under one root, then compares the decoys with what was
 * written. Both constructors record the bytes of each decoy in a map keyed by its path, and
 * changedDecoys() reads those paths back, so the constructor has to run before the code under
 * test.
 */
#include "support/decoys.h"

#include "support/temp_dir.h"

namespace quindrell::testing {

namespace {

const std::string kReadsAlike = "\xef\xbf\xbd";  // U+FFFD in UTF-8

// The files of `written` that are gone or whose bytes changed.
std::vector<std::string> changedFiles(const std::map<std::filesystem::path, std::string>& written) {
    std::vector<std::string> changed;
    for (const auto& [path, bytes] : written) {
        std::error_code ec;
        // The type check comes first because readFile gives an empty string for a file it cannot
        // open.
        if (!std::filesystem::is_regular_file(path, ec) || readFile(path) != bytes) changed.push_back(path.string());
    }
    return changed;
}

}  // namespace

DecoyNames::DecoyNames(const std::filesystem::path& root) : root_(root) {
    // A line break inside, a blank at the end, a blank at the start.
    relative_ = {"DIR/x\nthesis.odt", "DIR/rep.txt ", " lead.txt"};
    for (const std::string& name : relative_) writeFile(root_ / name, "named: " + name);
    // "DIR/x" and "thesis.odt" are the halves of the first name cut at its line break; the other
    // two are the remaining names with their blanks trimmed.
    for (const char* decoy : {"DIR/x", "thesis.odt", "DIR/rep.txt", "lead.txt"}) {
        decoys_[root_ / decoy] = std::string("decoy: ") + decoy;
        writeFile(root_ / decoy, decoys_[root_ / decoy]);
    }
}

std::vector<std::string> DecoyNames::names(bool absolute) const {
    std::vector<std::string> out;
    for (const std::string& name : relative_) out.push_back(absolute ? (root_ / name).string() : name);
    return out;
}

std::vector<std::string> DecoyNames::changedDecoys() const { return changedFiles(decoys_); }

ByteNames::ByteNames(const std::filesystem::path& root) : root_(root) {
    writeFile(file(), "named");
    // One U+FFFD stands for one bad byte, so "\xff\xfe" takes two.
    for (const std::string& decoy :
         {folder() + "/a" + kReadsAlike + kReadsAlike, (root_ / ("d" + kReadsAlike)).string() + "/" + fileName()}) {
        decoys_[decoy] = "decoy: " + decoy;
        writeFile(decoy, decoys_[decoy]);
    }
}

std::string ByteNames::folder() const { return (root_ / "d\xff").string(); }
std::string ByteNames::file() const { return folder() + "/" + fileName(); }

std::vector<std::string> ByteNames::changedDecoys() const { return changedFiles(decoys_); }

}  // namespace quindrell::testing
