#pragma once
// Files whose names a split at line breaks or a trim of blanks would change, and a decoy file at
// every name such a change would make, for tests of routes that must reach exactly the named files.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quindrell::testing {

class DecoyNames {
public:
    // Makes the named files and the decoys under `root`. The relative names are meant for a
    // program whose working folder is `root`; the decoys of the pieces of a split lie there too.
    explicit DecoyNames(const std::filesystem::path& root);

    // The names to hand over: relative to the root, or absolute.
    std::vector<std::string> names(bool absolute) const;
    // The named files, absolute, in the order of names().
    std::vector<std::string> namedFiles() const { return names(true); }
    // Decoys that are gone or whose bytes changed; empty when every one is as written.
    std::vector<std::string> changedDecoys() const;

private:
    std::filesystem::path root_;
    std::vector<std::string> relative_;
    std::map<std::filesystem::path, std::string> decoys_;
};

// A file whose name is not UTF-8, in a folder whose name is not UTF-8 either, and decoys named
// as those names read when bytes that are not UTF-8 are shown as U+FFFD:
//   ROOT/d\xff/a\xff\xfe            the named file
//   ROOT/d\xff/a<U+FFFD><U+FFFD>      decoy beside it
//   ROOT/d<U+FFFD>/a\xff\xfe         decoy in the folder that reads alike
class ByteNames {
public:
    explicit ByteNames(const std::filesystem::path& root);
    std::string folder() const;  // ROOT/d\xff
    std::string file() const;    // the named file
    static std::string fileName() { return "a\xff\xfe"; }
    std::vector<std::string> changedDecoys() const;

private:
    std::filesystem::path root_;
    std::map<std::filesystem::path, std::string> decoys_;
};

}  // namespace quindrell::testing
