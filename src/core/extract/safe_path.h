#pragma once
// Joins archive entry names to a destination folder without ever leaving it. Every extractor
// (QVR, QKD2, ZIP, TAR, ISO 9660) creates its targets through this component.
//
// An entry name is a relative path; "/" and "\" both separate its components (names of old
// archives were written with "\"; keepBackslashes() makes "\" an ordinary character of the files
// and folders created, though never of the checks). A "." component names the folder it stands
// in and is dropped ("./a.txt" is "a.txt"). A name is refused when it is empty (or "." alone), absolute ("/x", "\x"
// or a drive prefix "C:"), holds a NUL byte or another control character (below 0x20, and 0x7F), an
// empty component ("a//b", a trailing separator) or "..", or is longer than the file system takes
// (a component over 255 bytes, a path over PATH_MAX). Folders are walked and created one
// component at a time from a descriptor of the destination (openat with O_NOFOLLOW), so a symbolic
// link already inside the destination, to a folder or in place of the target file, is never
// followed: such a name is refused too. Every refusal is logged through the sink given at
// construction, in the current language, with the name escaped (escapeForTerminal), so that a log
// shown on a terminal can never be steered by it.
//
//   SafeDestination dest("/home/u/out", log);
//   SafeDestination::Target t = dest.prepare("docs/a.txt");   // folders created
//   if (!t.ok()) ... refused (logged) or a folder could not be made (t.error)
//   if (dest.leafState(t).exists) ... ask before overwriting
//   SafeDestination::Created c = dest.create(t);                // a part file in t's folder
//   ... write c.part.fd() ...; c.part.commit(true);             // now, and only now, "docs/a.txt"
//
// A target is written as a part file (PartFile below) and takes its name, replacing what stood
// there, only once it is whole: a file cut short by a failure, a cancel or the end of the process
// never stands under its name, and an existing file stays as it was until its replacement is whole.
//
// Targets may also be created ahead of their turn, from several threads at once, with createNew():
// only for a name that nothing has yet, nothing is logged, and the caller can take the file and the
// folders it made away again (PartFile::remove, removeFolder) when the turn never comes.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/common/path_text.h"
#include "core/common/spinning_mutex.h"

struct iovec;

namespace quindrell::extract {

// A file descriptor closed when the object goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// A file being written that does not stand under its name yet: made without a name in its folder
// (O_TMPFILE) where the file system allows it, else under a hidden temporary name beside the final
// one (".NAME.XXXXXX.part"). commit() gives it its final name once it is whole; a file never
// committed is taken away again (discard(), or when the object goes). After the process is killed
// an unnamed file is gone with it; a temporary name may stay behind.
//
// commit, discard, close and remove are for one thread at a time; the descriptor may be written
// from any number of threads meanwhile (it stays open until close() or the object goes, so that a
// write still under way never reaches another file).
class PartFile {
public:
    PartFile() = default;
    ~PartFile();
    PartFile(PartFile&& other) noexcept;
    PartFile& operator=(PartFile&& other) noexcept;
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    bool valid() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }
    const UniqueFd& descriptor() const { return fd_; }
    const std::shared_ptr<const UniqueFd>& folder() const { return dir_; }
    const std::string& leaf() const { return leaf_; }
    bool committed() const { return committed_; }
    // The file's identity, known once committed.
    std::uint64_t device() const { return device_; }
    std::uint64_t inode() const { return inode_; }

    // Gives the file its final name. Whatever stands at that name is replaced only with `replace`
    // (never a folder); without it the call fails with EEXIST when the name is taken. Returns 0 or
    // the errno of the failure (the file is then still a part file).
    int commit(bool replace);
    // Takes an uncommitted file away: its temporary name is removed (an unnamed file goes with its
    // descriptor). A committed file keeps its name.
    void discard();
    // Closes the descriptor; a committed file keeps its name and identity for remove().
    void close() { fd_.reset(); }
    // Takes the file away again: a committed one by its final name when that still leads to this
    // file, an uncommitted one as discard() does.
    void remove();

private:
    friend class SafeDestination;
    friend PartFile makePartFile(std::shared_ptr<const UniqueFd> dir, std::string leaf, int* error,
                                 std::atomic<bool>* unnamedRefused);
    int link(const char* name) const;  // the unnamed file under `name` in its folder
    UniqueFd fd_;
    std::shared_ptr<const UniqueFd> dir_;
    std::string leaf_;
    std::string temp_;  // empty: the file has no name (O_TMPFILE)
    bool committed_ = false;
    bool gone_ = false;  // discarded or removed: never committed again
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
};

// A part file (mode 0666 less the umask) in the folder `dir` for the final name `leaf`; invalid with
// *error on failure. *unnamedRefused, when given, remembers that the file system takes no unnamed
// files, so that the next ones go straight to a temporary name.
PartFile makePartFile(std::shared_ptr<const UniqueFd> dir, std::string leaf, int* error,
                      std::atomic<bool>* unnamedRefused = nullptr);

// Grows this process's table of descriptors so that `count` of them can be open at once (no
// further than the soft limit). The kernel grows the table of a process with several threads only
// after a grace period of the whole system, some 10 ms, and meanwhile every thread that needs a
// descriptor beyond the old table waits: called once on a thread of its own before many targets and
// folders are open, it keeps that wait away from the threads that create them. Costs nothing once
// the table is large enough (tables never shrink).
void reserveDescriptors(unsigned count);

enum class NameProblem : std::uint8_t {
    None,
    Empty,           // nothing at all
    Absolute,        // starts with a separator or a drive prefix
    NulByte,         // holds a NUL byte
    EmptyComponent,  // two separators in a row, or a trailing separator
    ParentComponent, // a ".." component
    SymbolicLink,    // a symbolic link (or something other than a folder) stands on the way
    ControlCharacter,  // a byte below 0x20 (other than NUL) or 0x7F
    TooLong,           // a component over kMaxComponentBytes, or the path over kMaxPathBytes
};

// Short English description.
const char* describe(NameProblem problem);
// The same in the current language, for the log.
std::string reasonText(NameProblem problem);
// The log line of a refused name, in the current language, the name escaped.
std::string refusalLine(std::string_view name, NameProblem problem);

// Checks a name without touching the disk.
NameProblem checkEntryName(std::string_view name);
// The components of a name that passed checkEntryName, "." components left out. With
// `backslashSeparates` false only "/" separates them: a "\" stays in the component it stands in.
std::vector<std::string> splitEntryName(std::string_view name, bool backslashSeparates = true);
// The name without its "." components, as it is shown and compared ("./a/./b" is "a/b", "a/." is
// "a"); every other byte is kept.
std::string withoutDotComponents(std::string_view name);

// Writes all bytes at `offset`, repeating on short writes and EINTR, so that a write that failed
// (a full disk) can be repeated at the same place. Returns 0 or the errno of the failure.
int writeAllAt(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset);
// The same for several buffers written back to back from `offset` (one pwritev when it can). The
// array is changed as the writes advance.
int writeAllAtV(int fd, iovec* parts, int count, std::uint64_t offset);

class SafeDestination {
public:
    using LogSink = std::function<void(const std::string&)>;

    // `folder` is the destination (with or without a final "/"); it is created with its missing
    // levels on first use. Refusals are logged through `log` (may be empty).
    explicit SafeDestination(std::string folder, LogSink log = {});

    // The destination with a final "/".
    const std::string& folder() const { return folder_; }
    // Makes ensureFolder() refuse a destination whose last component is a symbolic link (ELOOP),
    // for a folder that the program names itself rather than one the user chose.
    void refuseLinkedFolder() { noLinkedFolder_ = true; }
    // Makes "\" an ordinary character of the files and folders created (archives made on Unix,
    // where it is one); names are still checked with "\" as a separator, so that "a\..\b" or "\x"
    // is refused all the same.
    void keepBackslashes() { backslashSeparates_ = false; }
    // The components a name is created with, "." components left out.
    std::vector<std::string> components(std::string_view name) const {
        return splitEntryName(name, backslashSeparates_);
    }

    // The path shown to the user for a name: folder + name (no check).
    std::string displayPath(std::string_view name) const { return folder_ + std::string(name); }

    struct Target {
        NameProblem problem = NameProblem::None;  // why the name was refused (logged)
        int error = 0;        // errno when a folder could not be made or opened (not logged)
        std::shared_ptr<const UniqueFd> dir;  // the folder that receives the file
        std::string leaf;     // the file's own name
        std::string path;     // folder + name, for messages
        bool ok() const { return problem == NameProblem::None && error == 0 && dir && dir->valid(); }
    };

    // True once ensureFolder() has succeeded.
    bool ready() const { return root_ && root_->valid(); }

    // Creates the destination with its missing levels (following links in the destination's own
    // path, which the user chose) and opens it; false with *error when that fails.
    bool ensureFolder(int* error);

    // Checks a name as prepare() does, without touching the disk; a refused name is logged.
    bool acceptName(std::string_view name);
    // The same for a name whose checkName() result is known already.
    bool acceptName(std::string_view name, NameProblem problem);

    // Checks the name, then walks its folders from the destination, creating missing ones when
    // `createFolders` is set. A refused name is logged. The folders of the last walk stay open, so
    // that the next name in the same or a neighbouring folder opens only what differs.
    Target prepare(std::string_view name, bool createFolders = true);

    struct LeafState {
        bool exists = false;    // something stands at the target's place
        bool regular = false;   // ... and it is a regular file (not a link, folder, device)
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
    };
    static LeafState leafState(const Target& target);

    struct Created {
        PartFile part;         // valid on success
        int error = 0;         // errno of the failure
        bool refused = false;  // a symbolic link stands at the target's place (logged, ELOOP)
    };
    // Creates the part file of a target, to be committed to the target's name once it is whole (an
    // existing regular file there stays as it is until then). A symbolic link at the target's place
    // is refused and logged; anything else that is not a regular file (a folder, a device, a pipe)
    // fails with its errno, not logged.
    Created create(const Target& target);

    // A folder made by createNew or makeFolders: `key` is its path below the destination ("a/b").
    struct FolderMade {
        std::string key;
        std::shared_ptr<const UniqueFd> parent;
        std::string name;
    };
    struct NewFile {
        std::shared_ptr<PartFile> part;       // set when the file was created
        std::vector<FolderMade> made;         // folders this call created (also on failure), parents first
    };
    // Creates the part file of a name that nothing has yet and that passes checkEntryName, walking
    // (and making) its folders from the destination as prepare() does; may be called from several
    // threads at once, once ensureFolder() has succeeded. Any problem (a refused name, a link on the
    // way, an existing target, an error) gives no part and is not logged: the caller then takes the
    // ordinary way (prepare, leafState, create) for that name. The part is committed without
    // replacing, so that a name taken meanwhile is never lost; without `lookFirst` only that commit
    // finds a name that is taken (for a file written whole and named at once).
    NewFile createNew(std::string_view name, bool lookFirst = true);
    // Walks and makes the folders of a name as createNew does, without creating the file; adds the
    // folders this call made to `made`, parents first (also when a later one failed).
    void makeFolders(std::string_view name, std::vector<FolderMade>& made);
    // Removes a folder made by createNew when it is empty.
    static void removeFolder(const FolderMade& folder);
    // Forgets the folders remembered by createNew (after some of them were removed).
    void forgetFolders();

    // checkEntryName, and the whole path (destination + name) within kMaxPathBytes.
    NameProblem checkName(std::string_view name) const;

private:
    void refuse(std::string_view name, NameProblem problem);
    // The folder of the name whose components are `comps` (all but the last), for createNew and
    // makeFolders, walked from the nearest one remembered, missing ones made (added to `made`);
    // null when one cannot be opened or made.
    std::shared_ptr<const UniqueFd> walkNew(const std::vector<std::string>& comps, std::vector<FolderMade>& made);

    std::string folder_;
    LogSink log_;
    bool noLinkedFolder_ = false;
    bool backslashSeparates_ = true;
    std::shared_ptr<UniqueFd> root_;
    std::vector<std::string> levelNames_;                   // folders of the last walk
    std::vector<std::shared_ptr<const UniqueFd>> levelFds_;  // levelFds_[i]: levelNames_[0..i]
    // Folders walked by createNew, by their path below the destination (a bounded number).
    common::SpinningMutex newMutex_;
    std::unordered_map<std::string, std::shared_ptr<const UniqueFd>> newFolders_;
    std::atomic<bool> unnamedRefused_{false};  // the destination's file system makes no unnamed files
};

// Makes a folder that the program names itself (beside an archive, say) when nothing stands at
// that name yet; its parent must exist. Returns 0 when the folder is there, made now or a folder
// already (never a symbolic link, even one to a folder), ELOOP when a symbolic link stands at the
// name, ENOTDIR when something else does, or the errno of mkdir.
int makeNamedFolder(const std::string& folder);

// The part file of a path the user chose himself (a "save as" answer): the folder is taken as it
// is, only a symbolic link in place of the file itself is refused (not logged).
SafeDestination::Created createChosenFile(const std::string& path);

}  // namespace quindrell::extract
