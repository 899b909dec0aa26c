/*
 * Stores a job's paths, names and file identities compactly and hands out memory from mapped
 * pages. ListedPaths::add() splits a path at its last slash, shares one folder record between
 * neighbouring files and appends the rest to one string, from which the path and name getters
 * rebuild their results. FileIdSet finds nothing until assign() has sorted the identities into one
 * range per device, which contains() then searches. PageArena keeps a chunk list that threads
 * share under its mutex.
 */
#include "core/create/listed_files.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <sys/mman.h>

namespace quindrell::create {

void ListedPaths::reserve(std::size_t files, std::size_t textBytes) {
    files_.reserve(files_.size() + files);
    leaves_.reserve(leaves_.size() + textBytes);
}

void ListedPaths::add(std::string_view path, std::string_view name) {
    if (path.size() >= kOwnName || name.size() >= kOwnName) throw std::length_error("a listed path is too long");
    const std::size_t slash = path.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
    const std::string_view leaf = path.substr(folder.size());
    // Comparing the sizes first keeps the subtraction from wrapping when the name is longer than
    // the path.
    const bool ownName = name.size() > path.size() || path.substr(path.size() - name.size()) != name;
    // For path "a/b/c.txt", name "b/c.txt" gives cut 9 - 7 = 2, inside the folder text, and name
    // "c.txt" gives 4, the start of the leaf. An unrelated name stores the leaf length 5 with the
    // flag bit.
    const auto cut = ownName ? kOwnName | static_cast<std::uint32_t>(leaf.size())
                             : static_cast<std::uint32_t>(path.size() - name.size());
    // Offsets are kept in 32 bits. Checking before anything is appended leaves the lists unchanged
    // when this throws.
    if (leaves_.size() + leaf.size() + (ownName ? name.size() : 0) > 0xFFFFFFFFu ||
        folders_.size() + folder.size() > 0xFFFFFFFFu || folderRecords_.size() >= 0xFFFFFFFFu)
        throw std::length_error("too many listed files");
    // The files of a folder come together: only the last folder is looked at again.
    const Folder* last = folderRecords_.empty() ? nullptr : &folderRecords_.back();
    if (last == nullptr || last->cut != cut || folderText(*last) != folder) {
        Folder f{static_cast<std::uint32_t>(folders_.size()), static_cast<std::uint32_t>(folder.size()), cut};
        if (last != nullptr && folderText(*last) == folder) f.at = last->at;
        else folders_.append(folder);
        // The push may move the records, so `last` must not be used after it.
        folderRecords_.push_back(f);
    }
    files_.push_back({static_cast<std::uint32_t>(leaves_.size()), static_cast<std::uint32_t>(folderRecords_.size() - 1)});
    leaves_.append(leaf);
    if (ownName) leaves_.append(name);
}

void ListedPaths::clear() {
    // Swapping with an empty temporary releases the memory; a plain clear() would keep the
    // capacity.
    std::vector<File>().swap(files_);
    std::string().swap(leaves_);
    std::string().swap(folders_);
    std::vector<Folder>().swap(folderRecords_);
}

std::string_view ListedPaths::leafText(std::size_t i) const {
    const std::size_t end = i + 1 < files_.size() ? files_[i + 1].leafAt : leaves_.size();
    return std::string_view(leaves_).substr(files_[i].leafAt, end - files_[i].leafAt);
}

void ListedPaths::pathInto(std::size_t i, std::string& out) const {
    const Folder& f = folderRecords_[files_[i].folder];
    std::string_view leaf = leafText(i);
    if (f.cut & kOwnName) leaf = leaf.substr(0, f.cut & ~kOwnName);
    out.assign(folderText(f));
    out.append(leaf);
}

std::string ListedPaths::path(std::size_t i) const {
    std::string p;
    pathInto(i, p);
    return p;
}

std::string ListedPaths::name(std::size_t i) const {
    const Folder& f = folderRecords_[files_[i].folder];
    const std::string_view leaf = leafText(i);
    if (f.cut & kOwnName) return std::string(leaf.substr(f.cut & ~kOwnName));
    // The name starts within the leaf: folder "a/b/" has 4 bytes, so cut 4 gives the whole leaf. A
    // smaller cut also takes the end of the folder text.
    if (f.cut >= f.size) return std::string(leaf.substr(f.cut - f.size));
    std::string n(folderText(f).substr(f.cut));
    n.append(leaf);
    return n;
}

std::size_t ListedPaths::nameSize(std::size_t i) const {
    const Folder& f = folderRecords_[files_[i].folder];
    const std::size_t leaf = leafText(i).size();
    if (f.cut & kOwnName) return leaf - (f.cut & ~kOwnName);
    return f.size + leaf - f.cut;
}

void FileIdSet::assign(std::vector<std::pair<std::uint64_t, std::uint64_t>> ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    devices_.clear();
    inodes_.clear();
    inodes_.reserve(ids.size());
    for (const auto& [device, inode] : ids) {
        // Identities (1,5), (1,9), (2,3) give devices_ (1,0), (2,2) and inodes_ 5, 9, 3: a
        // device's range ends where the next one begins.
        if (devices_.empty() || devices_.back().first != device) devices_.emplace_back(device, inodes_.size());
        inodes_.push_back(inode);
    }
    devices_.shrink_to_fit();
}

void FileIdSet::clear() {
    devices_.clear();
    std::vector<std::uint64_t>().swap(inodes_);
}

bool FileIdSet::contains(std::uint64_t device, std::uint64_t inode) const {
    const auto d = std::lower_bound(devices_.begin(), devices_.end(), device,
                                    [](const auto& entry, std::uint64_t v) { return entry.first < v; });
    if (d == devices_.end() || d->first != device) return false;
    const auto begin = inodes_.begin() + static_cast<std::ptrdiff_t>(d->second);
    const auto end = d + 1 == devices_.end() ? inodes_.end()
                                              : inodes_.begin() + static_cast<std::ptrdiff_t>((d + 1)->second);
    return std::binary_search(begin, end, inode);
}

std::uint8_t* PageArena::take(std::size_t n) {
    std::lock_guard lock(m_);
    // Only the last chunk is tried, so what is left in an earlier one stays unused.
    if (chunks_.empty() || chunks_.back().size - chunks_.back().used < n) {
        // A request of 2,000,000 bytes rounds up to 2,002,944, a multiple of 4096; small ones get
        // a whole kChunk.
        const std::size_t size = std::max(kChunk, (n + 4095) & ~std::size_t{4095});
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        try {
            // If the list cannot grow, no record would hold the mapping, so it is unmapped before
            // the exception goes on.
            chunks_.push_back({static_cast<std::uint8_t*>(p), size, 0});
        } catch (...) {
            ::munmap(p, size);
            throw;
        }
    }
    Chunk& c = chunks_.back();
    std::uint8_t* at = c.base + c.used;
    c.used += n;
    return at;
}

void PageArena::clear() {
    std::lock_guard lock(m_);
    // Pointers from take() become invalid here, so no thread may still be using them.
    for (const Chunk& c : chunks_) ::munmap(c.base, c.size);
    std::vector<Chunk>().swap(chunks_);
}

}  // namespace quindrell::create
