#pragma once
// What a packing job keeps of its listed files while it runs, in as few bytes per file as it can.
//
// ListedPaths holds the path and the name of every file in job order: each folder's path once (the
// files of a folder come one after another in a listing) and each file's last component once. A
// name is ordinarily the end of its path and is kept as the place where it starts, which the files
// of a folder share; a name that is not (callers may name files freely) is kept beside the last
// component. 8 bytes per file and its last component, against two strings and their heap blocks.
//
// FileIdSet holds the device and inode numbers of the files, to tell whether an output would
// overwrite one of them: the inodes of each device in one sorted array, 8 bytes per file.
//
// PageArena hands out bytes from pages mapped for it alone, and unmaps them when it is cleared:
// what several threads put there goes back to the system at once, where heap blocks freed by the
// threads that made them would stay resident in each thread's heap.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quindrell::create {

class ListedPaths {
public:
    // Room for `files` more files whose paths and names are about `textBytes` long in all.
    void reserve(std::size_t files, std::size_t textBytes);
    // Appends a file. Throws std::length_error for a path or name of 2 GiB or more, or when the
    // last components come to 4 GiB.
    void add(std::string_view path, std::string_view name);
    void clear();

    std::size_t size() const { return files_.size(); }
    bool empty() const { return files_.empty(); }

    std::string path(std::size_t i) const;
    // Writes the path into `out`, whose capacity is reused.
    void pathInto(std::size_t i, std::string& out) const;
    std::string name(std::size_t i) const;
    std::size_t nameSize(std::size_t i) const;

private:
    static constexpr std::uint32_t kOwnName = 0x80000000u;  // in `cut`: the name follows the leaf
    // A folder path with the place where its files' names start; the files of one folder whose
    // names start elsewhere get a record of their own, on the same text.
    struct Folder {
        std::uint32_t at;    // in folders_
        std::uint32_t size;  // "" or ending with "/"
        std::uint32_t cut;   // where the names start in the paths; or kOwnName | leaf length
    };
    struct File {
        std::uint32_t leafAt;  // in leaves_; the text runs to the next file's leafAt
        std::uint32_t folder;  // in folderRecords_
    };
    std::string_view folderText(const Folder& f) const { return std::string_view(folders_).substr(f.at, f.size); }
    std::string_view leafText(std::size_t i) const;  // the last component (and an own name)

    std::string folders_;
    std::vector<Folder> folderRecords_;
    std::string leaves_;
    std::vector<File> files_;
};

class FileIdSet {
public:
    // Takes the identities in any order; duplicates are kept once.
    void assign(std::vector<std::pair<std::uint64_t, std::uint64_t>> ids);
    void clear();
    bool contains(std::uint64_t device, std::uint64_t inode) const;

private:
    std::vector<std::pair<std::uint64_t, std::size_t>> devices_;  // device, first of its inodes
    std::vector<std::uint64_t> inodes_;                             // sorted within each device
};

class PageArena {
public:
    PageArena() = default;
    PageArena(const PageArena&) = delete;
    PageArena& operator=(const PageArena&) = delete;
    ~PageArena() { clear(); }

    // `n` bytes that stay in place until clear(); safe to call from several threads at once.
    // Throws std::bad_alloc when no pages can be mapped.
    std::uint8_t* take(std::size_t n);
    void clear();

private:
    static constexpr std::size_t kChunk = 1u << 20;
    struct Chunk {
        std::uint8_t* base;
        std::size_t size;
        std::size_t used;
    };
    std::mutex m_;
    std::vector<Chunk> chunks_;
};

}  // namespace quindrell::create
