#include "core/create/compression_impl.h"

#include <unistd.h>

#include "core/archive/qvr_basics.h"
#include "core/archive/qvr_header_trailer.h"
#include "core/common/version.h"

namespace quindrell::create {

// Creates the output that will be renamed to finalName; asks Abort/Retry on failure.
bool CompressionJob::Impl::createOutput(const std::string& finalName) {
    for (;;) {
        if (stopRequested()) return false;
        int err = 0;
        std::string temp;
        std::unique_ptr<OutputFile> file = createPart(*services.files, finalName, &temp, &err);
        if (file) {
            out = Output{};
            out.file = std::move(file);
            out.temp = temp;
            out.final = finalName;
            out.buffer.reserve(kWriteBuffer);
            haveOut = true;
            return true;
        }
        Answer a = ask(BoxKind::Warning,
                       T(common::msg::COMPR_TEXTO1) + bracketed(finalName) + T(common::msg::COMPR_TEXTO2),
                       Buttons::AbortRetry);
        if (a == Answer::Retry) continue;
        addLog(T(common::msg::COMPR_TEXTO3) + bracketed(finalName) + ".");
        fail(JobError::CannotCreateOutput, finalName + ": " + errnoText(err));
        return false;
    }
}

// Writes at an offset of the current output. A full disk (or too little free space for the
// bytes by which the write extends the file) asks Abort/Retry with the job paused; Retry
// repeats the write at the same offset. Rewrites within the file (the final header, the block
// table, its MD5) need no new space, so the free space is not looked at for them.
// A stop does not cut a write short (a volume being closed when a cancel comes is closed
// whole); it only ends the retries.
bool CompressionJob::Impl::writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) {
    if (data.empty()) return true;
    const std::uint64_t writeEnd = offset + data.size();
    const std::uint64_t extension = writeEnd > out.written ? writeEnd - out.written : 0;
    for (bool first = true;; first = false) {
        if (!first && stopRequested()) return false;
        int err = 0;
        std::optional<std::uint64_t> freeBytes;
        if (extension > 0) freeBytes = services.fileSystem->freeSpace(folder);
        if (freeBytes && *freeBytes <= extension + 20) {
            err = ENOSPC;
        } else {
            err = out.file->writeAt(offset, data);
        }
        if (err == 0) {
            out.written = std::max(out.written, writeEnd);
            return true;
        }
        if (err == ENOSPC || err == EDQUOT) {
            const bool pausedHere = !paused.load(std::memory_order_acquire);
            if (pausedHere) setPaused(true);
            Answer a = ask(BoxKind::Warning,
                           T(common::msg::COMPR_TEXTO13) + bracketedFolder(folder) + T(common::msg::COMPR_TEXTO14),
                           Buttons::AbortRetry);
            if (a == Answer::Retry) {
                if (pausedHere) setPaused(false);
                continue;
            }
            // Abort runs the Cancel button's handling; No to its question goes back to the
            // disk-full question.
            addLog(T(kDiskFullLog) + bracketedFolder(folder));
            std::optional<CancelMode> mode;
            if (!stopRequested())
                mode = asking([&] {
                    return cancelQuestions(*services.dialogs, common::QKD_VERSION_TEXTO,
                                           [this](common::MessageId id) { return T(id); });
                });
            if (pausedHere) setPaused(false);
            if (!stopRequested() && !mode) continue;
            if (mode) cancelJob(*mode, false);  // the log says why already
            fail(JobError::DiskFull, folder);
            return false;
        }
        addLog(T(common::msg::COMPR_TEXTO27));
        fail(JobError::WriteFailed, out.final + ": " + errnoText(err));
        return false;
    }
}

bool CompressionJob::Impl::flush() {
    if (out.buffer.empty()) return true;
    if (!writeAt(out.bufferStart, out.buffer)) return false;
    out.bufferStart += out.buffer.size();
    out.buffer.clear();
    return true;
}

// Appends at the end of the current output.
bool CompressionJob::Impl::append(std::span<const std::uint8_t> data) {
    if (out.buffer.size() + data.size() > kWriteBuffer && !flush()) return false;
    if (out.buffer.empty()) out.bufferStart = out.end;
    if (data.size() >= kWriteBuffer) {
        if (!writeAt(out.end, data)) return false;
        out.end += data.size();
        out.bufferStart = out.end;
        return true;
    }
    out.buffer.insert(out.buffer.end(), data.begin(), data.end());
    out.end += data.size();
    return true;
}

bool CompressionJob::Impl::closeOutput() {
    if (!flush()) return false;
    int err = out.file->close();
    if (err != 0) {
        if (err == ENOSPC || err == EDQUOT) {
            addLog(T(kDiskFullLog) + bracketedFolder(folder));
            fail(JobError::DiskFull, folder);
        } else {
            addLog(T(common::msg::COMPR_TEXTO27));
            fail(JobError::WriteFailed, out.final + ": " + errnoText(err));
        }
        return false;
    }
    out.file.reset();
    done.push_back(std::move(out));
    out = Output{};
    haveOut = false;
    return true;
}

archive::Header CompressionJob::Impl::headerNow(bool final) const {
    archive::Header h;
    const bool single = settings.kind == OutputKind::Single;
    h.kind = single ? archive::kKindSingle : archive::kKindVolume;
    h.volume = static_cast<std::uint16_t>(single ? 1 : volume);
    h.filesTotal = filesListed;
    h.uncompressedTotal = static_cast<std::uint64_t>(bytesListed);
    h.randomVector = keys->randomVector();
    h.randomVector2 = keys->randomVector();
    if (single) {
        h.filesHere = filesListed;
        h.blockCount = h.blockCount2 = static_cast<std::uint32_t>(blocksWritten);
        h.fileSize = out.end;
        h.dataStart = dataStart;
        h.fileTableOffset = fileTableOffset;
        h.blockTableOffset = blockTableOffset;
    } else {
        h.anotherVolume = anotherFollows ? archive::kAnotherVolumeFollows : 0;
        h.setIdentity = setIdentity;
        h.filesHere = final ? static_cast<std::uint32_t>(lastFile - firstFile + 1) : 1;
        h.blockCount = h.blockCount2 = static_cast<std::uint32_t>(volumeBlocks.size());
        h.fileSize = out.end;
        h.closedWord = final ? archive::kVolumeClosed : 0;
        h.dataStart = static_cast<std::uint32_t>(archive::kHeaderSize2);
        h.fileTableOffset = fileTableOffset;
        h.blockTableOffset = blockTableOffset;
    }
    return h;
}

bool CompressionJob::Impl::writeHeader(bool final, const archive::Identity& id) {
    archive::Header h = headerNow(final);
    h.identity = id;
    std::vector<std::uint8_t> bytes;
    archive::encodeHeader(h, bytes);
    return writeAt(0, bytes);
}

bool CompressionJob::Impl::writeTrailer(std::uint8_t kind, const archive::Identity& id, std::uint32_t blocks) {
    if (!flush()) return false;
    archive::Trailer t;
    t.kind = kind;
    t.volume = static_cast<std::uint16_t>(kind == archive::kKindSingle ? 1 : volume);
    t.identity = id;
    t.dataStart = kind == archive::kKindSingle ? dataStart : static_cast<std::uint32_t>(archive::kHeaderSize2);
    t.fileTableOffset = fileTableOffset;
    t.blockTableOffset = blockTableOffset;
    t.blockCount = blocks;
    t.sizeField = archive::trailerSizeField(out.end);
    std::vector<std::uint8_t> bytes;
    archive::encodeTrailer(t, bytes);
    return append(bytes) && flush();
}

// Gives the closed outputs their final names. One that cannot take its name stays in `done`
// under its temporary name (and goes with the unfinished output).
bool CompressionJob::Impl::renameOutputs() {
    while (!done.empty()) {
        Output& o = done.front();
        if (isInput(o.final)) {
            failLogged(JobError::OutputIsInput, o.final, kOutputIsInputLog, o.final);
            return false;
        }
        if (!services.fileSystem->rename(o.temp, o.final)) {
            failLogged(JobError::WriteFailed, "cannot rename " + o.temp + " to " + o.final, kCannotRenameLog,
                       o.final);
            return false;
        }
        res.outputs.push_back(o.final);
        done.erase(done.begin());
    }
    return true;
}

void CompressionJob::Impl::removeUnfinished() {
    if (haveOut) {
        out.file.reset();
        done.push_back(std::move(out));
        haveOut = false;
    }
    for (const Output& o : done) {
        if (o.temp.empty()) continue;
        const bool removed = services.fileSystem->remove(o.temp);
        addLog(unfinishedRemovedLine(o.final, o.temp, removed, services.text));
    }
    done.clear();
}

// Whether `name` is one of the files listed for the job. While the list is not complete the
// listed paths not yet opened are compared too.
bool CompressionJob::Impl::namesAnInput(const std::string& name) {
    if (isInput(name)) return true;
    if (listComplete) return false;
    std::uint64_t dev = 0, ino = 0;
    if (!services.files->identify(name, &dev, &ino)) return false;
    auto listedHere = [&](const std::string& path) {
        std::uint64_t d = 0, i = 0;
        return services.files->identify(path, &d, &i) && d == dev && i == ino;
    };
    // Before the table pass took the lists over, they are still in the settings.
    for (const FileList* list : {&settings.normal, &settings.protectedFiles, &settings.invisible})
        for (const ListedFile& f : list->files)
            if (listedHere(f.path)) return true;
    for (std::size_t i = 0; i < listed.size(); ++i)
        if (listedHere(listed.path(i))) return true;
    return false;
}

// A cancel that keeps the unfinished output: what was buffered is written out, the output is
// closed, and every output goes to its final name (the volumes closed before are complete).
// Nothing more is asked: a write that fails is logged and what is on disk stays as it is.
void CompressionJob::Impl::keepUnfinished() {
    if (haveOut) {
        bool writeFailed = false;
        auto put = [&](std::uint64_t at, std::span<const std::uint8_t> bytes) {
            if (!bytes.empty() && out.file->writeAt(at, bytes) != 0) writeFailed = true;
        };
        if (settings.kind == OutputKind::Single && tableEncoder) put(tableBufAt, tableBuf);
        put(out.bufferStart, out.buffer);
        out.buffer.clear();
        if (out.file->close() != 0) writeFailed = true;
        if (writeFailed) addLog(T(common::msg::COMPR_TEXTO27));
        out.file.reset();
        done.push_back(std::move(out));
        out = Output{};
        haveOut = false;
    }
    for (Output& o : done) {
        if (o.temp.empty()) continue;
        if (namesAnInput(o.final)) {
            res.outputs.push_back(o.temp);
            addLog(T(kOutputIsInputLog) + bracketed(o.final));
            setDetail(o.final + " is one of the input files; the unfinished output stays as " + o.temp);
        } else if (services.fileSystem->rename(o.temp, o.final)) {
            res.outputs.push_back(o.final);
        } else {
            res.outputs.push_back(o.temp);
            addLog(T(kCannotRenameLog) + bracketed(o.final));
            setDetail("cannot rename " + o.temp + " to " + o.final);
        }
        o.temp.clear();
    }
    done.clear();
}

}  // namespace quindrell::create
