#include "core/create/compression_impl.h"

#include <atomic>
#include <filesystem>

#include "core/archive/qvr_basics.h"
#include "core/archive/qvr_block_table.h"
#include "core/archive/qvr_file_table.h"
#include "core/archive/qvr_header_trailer.h"
#include "core/archive/qvr_keys.h"
#include "core/archive/qvr_names.h"
#include "core/common/cores.h"
#include "core/common/version.h"
#include "core/common/whole_file.h"
#include "core/create/options_model.h"

namespace quindrell::create {

namespace {

// Characters of a UTF-8 text (code points).
std::size_t characters(std::string_view utf8) {
    return static_cast<std::size_t>(std::count_if(
        utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

// The pass phrases: a phrase that is not UTF-8 (its bytes that are not would all stand for one
// character in the key, so other phrases would open the archive), and for the lists that need
// one, a phrase that the options window refuses as weak, or a second phrase of one character,
// which the readers do not take.
bool CompressionJob::Impl::passPhrasesFit() {
    for (const std::string* phrase : {&settings.pass1, &settings.pass2})
        if (!common::isUtf8(*phrase)) {
            failLogged(JobError::InvalidSettings, "a pass phrase is not valid UTF-8", kPassNotUtf8Log);
            return false;
        }
    if (!settings.protectedFiles.files.empty() && CONT_FIABILIDAD(settings.pass1) < kMinStrength) {
        failLogged(JobError::InvalidSettings, "pass phrase 1 is too weak for protected files",
                   common::msg::COMPR2_TEXTO10);
        return false;
    }
    if (!settings.invisible.files.empty()) {
        if (CONT_FIABILIDAD(settings.pass2) < kMinStrength) {
            failLogged(JobError::InvalidSettings, "pass phrase 2 is too weak for invisible files",
                       common::msg::COMPR2_TEXTO12);
            return false;
        }
        if (characters(settings.pass2) < 2) {
            failLogged(JobError::InvalidSettings, "pass phrase 2 has one character", kPass2OneCharacterLog);
            return false;
        }
    }
    return true;
}

// Leaves out of the settings' lists, each with its log line, the files whose names could not come
// back out of the archive as they are, and every file after the first of one name in the
// archive (extraction would write one over the other), in job order. The names that stay have
// no "\", so they are compared as they are listed.
void CompressionJob::Impl::screenNames() {
    FileList* lists[] = {&settings.normal, &settings.protectedFiles, &settings.invisible};
    std::vector<const ListedFile*> files;
    for (const FileList* list : lists)
        for (const ListedFile& f : list->files) files.push_back(&f);
    enum : std::uint8_t { kKeep, kRefused, kSecond };
    std::vector<std::uint8_t> verdict(files.size(), kKeep);
    // The hash of each name with its place, sorted: equal names lie side by side. The names are
    // looked at and hashed side by side.
    std::vector<std::pair<std::size_t, std::size_t>> hashes(files.size());
    constexpr std::size_t kNamesPerRun = 4096;
    const std::size_t runs = (files.size() + kNamesPerRun - 1) / kNamesPerRun;
    common::ParallelLoop loop(runs, 1);
    loop.run(runs, [&](std::size_t r) {
        const std::size_t end = std::min(files.size(), (r + 1) * kNamesPerRun);
        for (std::size_t i = r * kNamesPerRun; i < end; ++i) {
            hashes[i].second = i;
            if (nameRefusal(files[i]->name) != NameRefusal::None) verdict[i] = kRefused;
            else hashes[i].first = std::hash<std::string_view>{}(files[i]->name);
        }
    });
    std::erase_if(hashes, [&](const auto& h) { return verdict[h.second] == kRefused; });
    std::sort(hashes.begin(), hashes.end());
    std::vector<std::size_t> firsts;  // of each name among those of one hash
    for (std::size_t a = 0; a < hashes.size();) {
        std::size_t b = a + 1;
        while (b < hashes.size() && hashes[b].first == hashes[a].first) ++b;
        firsts.clear();
        for (std::size_t i = a; i < b; ++i) {
            const std::size_t at = hashes[i].second;
            const auto same = [&](std::size_t first) { return files[first]->name == files[at]->name; };
            if (std::any_of(firsts.begin(), firsts.end(), same)) verdict[at] = kSecond;
            else firsts.push_back(at);
        }
        a = b;
    }
    hashes = {};
    std::size_t at = 0;
    for (FileList* list : lists) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < list->files.size(); ++i, ++at) {
            const ListedFile& f = list->files[i];
            if (verdict[at] == kRefused)
                note(T(nameRefusalLog(nameRefusal(f.name))) + bracketed(f.path), Note::LeftOut);
            else if (verdict[at] == kSecond)
                note(T(kDuplicate) + bracketed(f.name) + T(kDuplicate2) + bracketed(f.path), Note::LeftOut);
            else if (kept++ != i)
                list->files[kept - 1] = std::move(list->files[i]);
        }
        list->files.resize(kept);
    }
}

// Whether another running creation is writing volumes of this set. Each creation of a set holds
// a temporary output in the folder from before it looks here until its last volume has its
// name, so of two that run at once, the later one (or both, when they look at the same time)
// sees the other and stops before any volume of its own takes a name.
bool CompressionJob::Impl::anotherRunWritesSet() const {
    const std::string first = archive::volumeFileName(baseName, 1);
    const std::size_t slash = first.rfind('/');
    const std::string leaf = slash == std::string::npos ? first : first.substr(slash + 1);
    const std::string stem = leaf.substr(0, leaf.size() - std::string_view(".0001.qvr").size() + 1);  // "NAME."
    for (const common::RunningPart& p : common::partsOfOtherRuns(folder)) {
        if (p.cut && p.leaf.size() <= stem.size()) {
            if (stem.compare(0, p.leaf.size(), p.leaf) == 0) return true;
            continue;
        }
        if (p.leaf.size() <= stem.size() || p.leaf.compare(0, stem.size(), stem) != 0) continue;
        // "NAME." + the volume's number (four digits or more) + ".qvr", or the part of it kept.
        std::string_view rest = std::string_view(p.leaf).substr(stem.size());
        std::size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
        const std::string_view tail = rest.substr(digits);
        if (p.cut ? std::string_view(".qvr").starts_with(tail) : digits >= 4 && tail == ".qvr") return true;
    }
    return false;
}

bool CompressionJob::Impl::validate() {
    const std::size_t count = settings.normal.files.size() + settings.protectedFiles.files.size() +
                              settings.invisible.files.size();
    if (settings.outputName.empty()) {
        failLogged(JobError::InvalidSettings, "no output name", kInvalidJobLog);
        return false;
    }
    if (count == 0) {
        failLogged(JobError::InvalidSettings, "no files to pack", kInvalidJobLog);
        return false;
    }
    if (count > std::numeric_limits<std::uint32_t>::max() - 1) {
        failLogged(JobError::InvalidSettings, "too many files", kInvalidJobLog);
        return false;
    }
    if (!passPhrasesFit()) return false;
    if (settings.kind == OutputKind::Volumes) {
        if (!settings.invisible.files.empty()) {
            failLogged(JobError::InvalidSettings, "invisible files cannot go into a volume set", kInvalidJobLog);
            return false;
        }
        if (settings.volumeLimit < 1) {
            failLogged(JobError::InvalidSettings, "the volume size must be at least 1 byte", kInvalidJobLog);
            return false;
        }
    }
    noteHidden(std::int64_t{settings.normal.hidden} + settings.protectedFiles.hidden + settings.invisible.hidden);
    screenNames();
    if (settings.normal.files.empty() && settings.protectedFiles.files.empty() && settings.invisible.files.empty()) {
        failLogged(JobError::InvalidSettings, "no file can be stored", kInvalidJobLog);
        return false;
    }
    return true;
}

// Looks at a listed file again after the table pass found it unreadable; asks Retry/Cancel while
// it cannot be read.
bool CompressionJob::Impl::probeListed(const std::string& path, InputInfo* info) {
    for (;;) {
        if (stopRequested()) return false;
        int err = 0;
        if (services.files->probeInput(path, info, &err)) return true;
        Answer a = ask(BoxKind::Error, cannotReadText(path), Buttons::RetryCancel);
        if (a == Answer::Retry) continue;
        addLog(T(common::msg::COMPR_TEXTO12) + bracketed(path) + ".");
        fail(JobError::CannotReadInput, path + ": " + errnoText(err));
        return false;
    }
}

// Takes the settings' three lists over into the compact list of the job (the settings' copies
// are dropped).
void CompressionJob::Impl::takeListedFiles() {
    FileList* lists[] = {&settings.normal, &settings.protectedFiles, &settings.invisible};
    std::size_t count = 0, text = 0;
    for (const FileList* list : lists)
        for (const ListedFile& f : list->files) {
            ++count;
            const std::size_t slash = f.path.rfind('/');
            text += slash == std::string::npos ? f.path.size() : f.path.size() - slash - 1;
        }
    listed.reserve(count, text);
    for (FileList* list : lists) {
        if (list == &settings.protectedFiles) protectedFrom = listed.size();
        if (list == &settings.invisible) invisibleFrom = listed.size();
        for (const ListedFile& f : list->files) listed.add(f.path, f.name);
        std::vector<ListedFile>().swap(list->files);
    }
    sizes.assign(count, 0);
    returnFreedMemory();
}

// Looks at every listed file once (its size and identity, and that it can be read) and makes its
// stored name. The files are spread over several threads a batch at a time; a file that cannot
// be read is only marked here and asked about later, in list order.
void CompressionJob::Impl::probeFiles(std::vector<std::pair<std::uint64_t, std::uint64_t>>& ids) {
    constexpr std::size_t kBatch = NameBatch::kFiles;
    const auto nameKey = keys->protectedNameKey();
    const auto total = static_cast<std::uint32_t>(sizes.size());
    setStep1(0, total);
    names.resize((sizes.size() + kBatch - 1) / kBatch);
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint32_t> probed{0};
    auto probeSome = [&] {
        try {
            std::string path;
            std::vector<std::uint8_t> batchNames;
            for (;;) {
                const std::size_t batch = next.fetch_add(1, std::memory_order_relaxed);
                const std::size_t begin = batch * kBatch;
                if (begin >= sizes.size() || stopRequested()) return;
                const std::size_t end = std::min(sizes.size(), begin + kBatch);
                NameBatch& nb = names[batch];
                batchNames.clear();
                for (std::size_t i = begin; i < end; ++i) {
                    const std::uint32_t bit = 1u << (i - begin);
                    listed.pathInto(i, path);
                    InputInfo info;
                    int err = 0;
                    if (services.files->probeInput(path, &info, &err)) {
                        sizes[i] = info.size;
                        ids[i] = {info.device, info.inode};
                    } else {
                        nb.unread |= bit;
                    }
                    const std::string name = listed.name(i);
                    auto stored = kindOf(i) == archive::FileKind::Protected
                                      ? archive::makeProtectedName(name, nameKey.keyText, nameKey.iv)
                                      : archive::makeStoredName(name);
                    if (stored) batchNames.insert(batchNames.end(), stored.value().begin(), stored.value().end());
                    else nb.tooLong |= bit;
                    nb.ends[i - begin] = static_cast<std::uint32_t>(batchNames.size());
                    // The step-1 gauge moves every 50 files.
                    if (const std::uint32_t n = probed.fetch_add(1, std::memory_order_relaxed) + 1; n % 50 == 0) {
                        std::lock_guard lock(progressMutex);  // threads may publish out of order
                        prog.step1Done = std::max(prog.step1Done, n);
                    }
                }
                if (!batchNames.empty()) {
                    std::uint8_t* at = nameArena.take(batchNames.size());
                    std::copy(batchNames.begin(), batchNames.end(), at);
                    nb.bytes = at;
                }
            }
        } catch (const std::exception& ex) {
            fail(JobError::Internal, ex.what());
        } catch (...) {
            fail(JobError::Internal, "the file list could not be built");
        }
    };
    // Opening a file costs a few system calls; a thread per 256 files, at most one per worker.
    const std::size_t threads =
        std::clamp<std::size_t>(sizes.size() / 256, 1, std::min<std::size_t>(settings.workers, 16));
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            pool.emplace_back([this, &probeSome] {
                const auto member = priority.join();
                probeSome();
            });
        } catch (...) {
            break;  // fewer threads do the same work
        }
    }
    probeSome();
    for (std::thread& t : pool) t.join();
}

// Builds the writer list (and, for a single archive, its file table in memory).
bool CompressionJob::Impl::buildList(std::vector<std::uint8_t>* table) {
    takeListedFiles();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ids(sizes.size());
    probeFiles(ids);

    for (std::size_t i = 0; i < sizes.size(); ++i) {
        if (stopRequested()) return false;
        const NameBatch& nb = names[i / NameBatch::kFiles];
        const std::uint32_t bit = 1u << (i % NameBatch::kFiles);
        if (nb.unread & bit) {
            InputInfo info;
            if (!probeListed(listed.path(i), &info)) return false;
            sizes[i] = info.size;
            ids[i] = {info.device, info.inode};
        }
        if (nb.tooLong & bit) {
            const std::string name = listed.name(i);
            failLogged(JobError::InvalidSettings, "name too long: " + name, kNameTooLongLog, name);
            return false;
        }
        // Refused before anything is written: a count that its entry field cannot hold, or a
        // job whose blocks a 32-bit table count cannot number.
        const auto size = static_cast<std::uint64_t>(sizes[i]);
        if (!archive::blockCountFits(size)) {
            const std::string path = listed.path(i);
            failLogged(JobError::ArchiveTooLarge,
                       path + ": " + std::to_string(size) + " bytes are more blocks than an entry can count",
                       kArchiveTooLargeLog, path);
            return false;
        }
        const std::uint64_t blocks = archive::blockCountFor(size);
        if (blocks > std::numeric_limits<std::uint32_t>::max() - totalBlocks) {
            failLogged(JobError::ArchiveTooLarge, "more blocks than a table can count", kArchiveTooLargeLog,
                       baseName);
            return false;
        }
        totalBlocks += blocks;
        bytesAll += sizes[i];
        if (kindOf(i) != archive::FileKind::Invisible) {
            ++filesListed;
            bytesListed += sizes[i];
        }
    }
    inputIds.assign(std::move(ids));
    listComplete = true;
    setStep1(static_cast<std::uint32_t>(sizes.size()), static_cast<std::uint32_t>(sizes.size()));
    if (table == nullptr) return true;

    auto entryFor = [&](std::size_t i, std::uint32_t firstBlock, std::span<const std::uint8_t> name) {
        const Entry e = entry(i);
        return archive::makeFileEntry(static_cast<std::uint64_t>(e.size), archive::kSplitWhole, 0, firstBlock,
                                  e.kind == archive::FileKind::Protected, {name.begin(), name.end()});
    };
    // The normal and protected entries are encoded side by side in runs of consecutive files, each
    // run into bytes of its own, then put together in order; the invisible ones go to their section.
    const std::size_t count = sizes.size();
    std::vector<std::uint32_t> firstBlocks(count);
    for (std::uint32_t i = 0, first = 0; i < count; first += entry(i).blocks, ++i) firstBlocks[i] = first;
    constexpr std::size_t kEntriesPerRun = 2048;
    const std::size_t runs = (count + kEntriesPerRun - 1) / kEntriesPerRun;
    std::vector<std::vector<std::uint8_t>> encoded(runs);
    std::vector<std::size_t> refused(runs, SIZE_MAX);  // the first entry of a run that cannot be encoded
    common::ParallelLoop loop(runs, 1);
    loop.run(runs, [&](std::size_t r) {
        const std::size_t end = std::min(count, (r + 1) * kEntriesPerRun);
        for (std::size_t i = r * kEntriesPerRun; i < end; ++i) {
            if (entry(i).kind == archive::FileKind::Invisible) continue;
            if (!archive::encodeFileEntry(entryFor(i, firstBlocks[i], storedName(i)), encoded[r])) {
                refused[r] = i;
                return;
            }
        }
    });
    archive::FileTableBuilder builder;
    std::size_t tableBytes = archive::kFileTableHeadSize + 64;  // and an invisible section's own bytes
    for (const auto& bytes : encoded) tableBytes += bytes.size();
    builder.reserve(tableBytes);
    for (std::size_t r = 0; r < runs; ++r) {
        if (refused[r] != SIZE_MAX) {
            const std::string name = storedNameText(refused[r]);
            failLogged(JobError::InvalidSettings, "name too long: " + name, kNameTooLongLog, name);
            return false;
        }
        builder.addEncodedEntries(encoded[r]);
        std::vector<std::uint8_t>().swap(encoded[r]);
    }
    std::vector<archive::FileEntry> invisible;
    for (std::size_t i = invisibleFrom; i < count; ++i) invisible.push_back(entryFor(i, firstBlocks[i], storedName(i)));
    // A single archive needs the stored names only for its table.
    std::vector<NameBatch>().swap(names);
    nameArena.clear();
    if (!invisible.empty()) {
        const auto key = keys->invisibleSectionKey();
        if (!builder.addInvisibleSection(invisible, key.keyText, key.iv)) {
            failLogged(JobError::InvalidSettings, "an invisible file's name is too long", kNameTooLongLog);
            return false;
        }
    }
    *table = builder.finish();
    return true;
}

bool CompressionJob::Impl::setUp() {
    setState(JobState::SettingUp);
    if (!validate()) return false;

    archive::Vector16 randomVector{};
    if (!settings.protectedFiles.files.empty()) services.random->fill(randomVector);
    keys = std::make_unique<archive::JobKeys>(randomVector, settings.pass1, settings.pass2,
                                          settings.openBlockKeyText);
    wipeString(settings.pass1);
    wipeString(settings.pass2);

    baseName = settings.outputName;
    folder = outputFolderOf(baseName);
    const bool single = settings.kind == OutputKind::Single;
    const std::string firstName = single ? baseName : archive::volumeFileName(baseName, 1);
    // What a job killed outright left behind in the same folder (its process is gone).
    common::removeStaleParts(folder);

    if (!createOutput(firstName)) return false;
    if (!single && anotherRunWritesSet()) {
        failLogged(JobError::OutputBusy, firstName + " is being written by another creation", kSetBusyLog, firstName);
        return false;
    }
    const std::size_t count = settings.normal.files.size() + settings.protectedFiles.files.size() +
                              settings.invisible.files.size();
    addLog(T(common::msg::COMPR_TEXTO4) + std::to_string(count) + T(common::msg::COMPR_TEXTO5));
    if (stopRequested()) return false;

    addLog(T(common::msg::COMPR_TEXTO6));
    std::vector<std::uint8_t> table;
    if (!buildList(single ? &table : nullptr)) return false;
    if (isInput(firstName)) {
        failLogged(JobError::OutputIsInput, firstName, kOutputIsInputLog, firstName);
        return false;
    }
    {
        std::lock_guard lock(progressMutex);
        prog.filesTotal = static_cast<std::uint32_t>(sizes.size());
        prog.filesRemaining = prog.filesTotal;
        prog.bytesTotal = bytesAll;
        prog.bytesRemaining = bytesAll;
        prog.blocksTotal = static_cast<std::uint32_t>(totalBlocks);
    }

    // Whether the tables can address what the job will write is known before anything is
    // written: the placeholder header follows these checks.
    const std::uint64_t tableAt = archive::kHeaderSize1 + table.size();
    const std::uint64_t start = tableAt + archive::blockTableSize(static_cast<std::uint32_t>(totalBlocks));
    if (single) {
        if (start > std::numeric_limits<std::uint32_t>::max()) {
            failLogged(JobError::ArchiveTooLarge, "the file and block tables would pass 4 GiB",
                       kArchiveTooLargeLog, baseName);
            return false;
        }
    } else if (!checkVolumeLimit()) {
        return false;
    }
    if (!writeHeader(false, {})) return false;
    out.end = single ? archive::kHeaderSize1 : archive::kHeaderSize2;
    if (stopRequested()) return false;

    if (single) {
        fileTableOffset = static_cast<std::uint32_t>(archive::kHeaderSize1);
        if (!append(table)) return false;
        std::vector<std::uint8_t>().swap(table);
        returnFreedMemory();
        blockTableOffset = static_cast<std::uint32_t>(tableAt);
        addLog(T(common::msg::COMPR_TEXTO7));
        // Placeholder of the block table, written in slices; its entries are filled in as the
        // blocks are written and the whole table is final once its MD5 is patched at the end.
        static constexpr std::array<std::uint8_t, 64 * 1024> zeros{};
        const std::uint64_t tableBytes = start - tableAt;
        const auto entryCount = static_cast<std::uint32_t>(totalBlocks);
        setStep2(0, entryCount);
        std::uint64_t left = tableBytes;
        while (left > 0) {
            if (stopRequested()) return false;
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
            if (!append(std::span(zeros).first(n))) return false;
            left -= n;
            // The step-2 gauge moves by whole hundreds of entries.
            const std::uint64_t covered = entryCount * (tableBytes - left) / tableBytes;
            setStep2(left == 0 ? entryCount : static_cast<std::uint32_t>(covered / 100 * 100), entryCount);
        }
        if (!flush()) return false;
        dataStart = static_cast<std::uint32_t>(start);
        tableEncoder = std::make_unique<archive::BlockTableEncoder>(static_cast<std::uint32_t>(totalBlocks));
        tableEncoder->begin(tableBuf);
        tableBufAt = tableAt;
        addLog(T(common::msg::COMPR_TEXTO9));
    } else {
        computeEstimate();
        firstFile = 0;
        lastFile = -1;
        addLog(T(common::msg::COMPR_TEXTO8) + bracketed(firstName));
    }
    return !stopRequested();
}

}  // namespace quindrell::create
