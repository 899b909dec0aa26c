#include "core/extract/extraction_job_impl.h"

namespace quindrell::extract {

std::string replaceQuestion(const std::string& path) {
    return std::string(common::DT(common::msg::DESC_TOT_TEX13)) + "\"" + path + "\"" +
           std::string(common::DT(common::msg::DESC_TOT_TEX14));
}

std::uint32_t leaveOutExistingTargets(const archive::ArchiveSession& session, Selection& selection,
                                      SafeDestination& destination,
                                      const std::function<void(const std::string& question)>& leftOut) {
    const bool split = isSplitArchive(session);
    std::uint32_t taken = 0;
    Selection kept = selection;
    kept.values.clear();
    kept.total = 0;
    for (std::uint32_t v : selection.values) {
        const archive::Tfichero& e = split ? session.FICHEROS_SELECCIONADOS_MULTIPARTES[v] : session.FICHEROS[v];
        if (entryNameKnown(e)) {
            const auto target = destination.prepare(e.NOMBRE, false);
            if (target.ok() && SafeDestination::leafState(target).exists) {
                leftOut(replaceQuestion(target.path));
                ++taken;
                continue;
            }
        }
        kept.values.push_back(v);
        kept.total += e.TAM;
    }
    selection = std::move(kept);
    return taken;
}

void ExtractionJob::Impl::setAsking(bool on) {
    std::lock_guard l(pm);
    prog.waitingForAnswer = on;
}

Answer ExtractionJob::Impl::ask(BoxKind kind, const std::string& text, Buttons buttons) {
    std::lock_guard q(questionMutex);
    setAsking(true);
    const Answer a = dialogs->message(kind, common::QKD_VERSION_TEXTO, text, buttons);
    setAsking(false);
    return a;
}

std::optional<std::string> ExtractionJob::Impl::askFile(const platform::FileDialogRequest& r) {
    std::lock_guard q(questionMutex);
    setAsking(true);
    auto a = dialogs->saveFile(r);
    setAsking(false);
    return a;
}

bool ExtractionJob::Impl::isArchive(std::uint64_t dev, std::uint64_t ino) const {
    return std::any_of(archiveIds.begin(), archiveIds.end(),
                       [&](const auto& id) { return id.first == dev && id.second == ino; });
}

std::string ExtractionJob::Impl::parentOf(const std::string& path) {
    const std::size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string ExtractionJob::Impl::leafOf(const std::string& path) {
    const std::size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

void ExtractionJob::Impl::skipTarget() {
    skipCurrent = true;
    std::lock_guard l(pm);
    ++res.filesSkipped;
}

// Opens the target of plan entry ei: created ahead of its turn, or the ordinary way.
Step ExtractionJob::Impl::openTarget(std::uint32_t ei) {
    flushGroup();
    closeCurrent();
    const PlanEntry& pe = plan[ei];
    currentEntry = ei;
    skipCurrent = false;
    fileWritten = 0;
    fileBlocksDone = 0;
    showFile(pe);
    if (takeSpeculated(ei)) return Step::Go;
    rollbackSpeculation();
    // The files before this one are complete on disk, under their names, before it is looked at,
    // as in order.
    if (drainWrites() == Step::Stop) return Step::Stop;
    commitClosed(false);
    bool clean = true;
    const Step step = openTargetInOrder(ei, clean);
    // A file given another name in the save dialog may have a later entry's name: nothing is made
    // ahead until it has that name (the next entry's turn).
    if (step == Step::Go && currentReplace && outPath != dest.displayPath(pe.name)) return step;
    if (step == Step::Go) resumeSpeculation(ei, clean);
    return step;
}

// The ordinary way: overwrite question, save-as, cannot-create question. `clean` is cleared
// when the target existed or a question was asked.
Step ExtractionJob::Impl::openTargetInOrder(std::uint32_t ei, bool& clean) {
    const PlanEntry& pe = plan[ei];
    const std::string path = dest.displayPath(pe.name);
    std::string chosen;    // another name from the save dialog
    bool replace = false;  // the part may replace the file at its name
    SafeDestination::Target t;
    while (true) {
        t = dest.prepare(pe.name);
        if (t.problem != NameProblem::None) {
            clean = false;
            skipTarget();
            return Step::Go;
        }
        const SafeDestination::LeafState leaf = SafeDestination::leafState(t);
        if (leaf.exists) clean = false;
        if (!leaf.exists || !leaf.regular) break;
        // Whatever was answered before, the archive and its volumes are never replaced.
        if (isArchive(leaf.device, leaf.inode)) {
            log(ownText(own::REFUSED, {path, ownText(own::REASON_ARCHIVE_ITSELF)}));
            skipTarget();
            return Step::Go;
        }
        // A name stored twice: where nobody is asked, the file of its first entry stays.
        if ((yesToAll || settings.unattended) && extractedBefore(leaf)) {
            log(ownText(own::SAME_NAME_AGAIN, {path}));
            skipTarget();
            return Step::Go;
        }
        replace = true;
        if (yesToAll) break;
        const Answer a = ask(BoxKind::Warning, replaceQuestion(path), Buttons::YesNoCancelYesToAll);
        if (a == Answer::YesToAll) {
            yesToAll = true;
            break;
        }
        if (a == Answer::Yes) break;
        if (a == Answer::Cancel) {
            log(str(common::DT(common::msg::DESC_TOT_TEX16)));
            fail(ExtractionState::Cancelled, ExtractionError::UserCancelled, path);
            return Step::Stop;
        }
        if (settings.unattended) {
            log(ownText(own::NOT_REPLACED, {path}));
            skipTarget();
            return Step::Go;
        }
        platform::FileDialogRequest req;
        req.folder = parentOf(path);
        req.presetName = leafOf(path);
        if (auto c = askFile(req)) {
            chosen = *c;
            break;
        }
        if (stopping()) return Step::Stop;
    }
    while (true) {
        SafeDestination::Created c;
        const std::string& p = chosen.empty() ? path : chosen;
        struct stat st {};
        if (!chosen.empty() && ::stat(chosen.c_str(), &st) == 0 &&
            isArchive(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino))) {
            c.error = EPERM;  // never truncate the archive being read
        } else {
            c = chosen.empty() ? dest.create(t) : createChosenFile(chosen);
        }
        if (c.part.valid()) {
            currentPart = std::make_shared<PartFile>(std::move(c.part));
            out = std::shared_ptr<const UniqueFd>(currentPart, &currentPart->descriptor());
            // A name chosen in the save dialog was confirmed there if it existed.
            currentReplace = replace || !chosen.empty();
            outPath = p;
            return Step::Go;
        }
        if (c.refused) {
            skipTarget();
            return Step::Go;
        }
        clean = false;
        // "May be in use" only when that is what the system says; otherwise its own reason.
        const std::string why = c.error == 0 || inUseError(c.error)
                                    ? str(common::DT(common::msg::DESC_TOT_TEX15))
                                    : ownText(own::CANNOT_CREATE_BECAUSE, {systemReason(c.error)});
        const Answer a = ask(BoxKind::Warning, str(common::DT(common::msg::DESC_TOT_TEX13)) + "\"" + p + "\"" + why,
                             Buttons::AbortRetry);
        if (a != Answer::Retry) {
            log(str(common::DT(common::msg::DESC_TOT_TEX17)) + "[" + p + "].");
            fail(ExtractionState::Failed, ExtractionError::CannotCreateTarget, p);
            return Step::Stop;
        }
        if (chosen.empty()) {
            t = dest.prepare(pe.name);
            if (t.problem != NameProblem::None) {
                skipTarget();
                return Step::Go;
            }
        }
    }
}

// Before a round of results: the free-space question when the disk has no room for their bytes
// and 20 more. A measure taken less than 50 ms ago that found ample room stands; files are written
// ahead of their turn only while the last measure finds ample room (or none can be taken).
Step ExtractionJob::Impl::checkSpace(std::uint64_t pending) {
    constexpr std::uint64_t kAmpleRoom = std::uint64_t{1} << 30;
    const auto now = std::chrono::steady_clock::now();
    if (lastFree && *lastFree >= pending + 20 + kAmpleRoom && now - lastFreeAt < std::chrono::milliseconds(50))
        return Step::Go;
    const auto free = fs->freeSpace(dest.folder());
    lastFree = free;
    lastFreeAt = now;
    std::size_t runs = 0;
    {
        std::lock_guard l(m);
        const bool before = aheadRoom;
        aheadRoom = !free || *free >= pending + 20 + kAmpleRoom;
        if (aheadRoom && !before) runs = requeueWaiting();
        if (aheadRoom && armLanes()) ++runs;
        if (!aheadRoom && before) stopLanes();
    }
    wakeWorkers(runs);
    if (free && pending + 20 >= *free) return askForSpace(pending);
    return Step::Go;
}

// The free-space question; Go once there is room (the job then stays paused), Stop on Abort.
Step ExtractionJob::Impl::askForSpace(std::uint64_t pending) {
    setPaused(true);
    while (true) {
        const Answer a = ask(BoxKind::Warning,
                             str(common::DT(common::msg::DESC_TOT_TEX11)) + "[\"" + dest.folder() + "\"]" +
                                 str(common::DT(common::msg::DESC_TOT_TEX12)),
                             Buttons::AbortRetry);
        if (a != Answer::Retry) {
            log(ownText(own::STOPPED_NO_SPACE, {dest.folder()}));
            fail(ExtractionState::Failed, ExtractionError::DiskFull, dest.folder());
            return Step::Stop;
        }
        const auto free = fs->freeSpace(dest.folder());
        if (!free || pending + 20 <= *free) return Step::Go;
    }
}

}  // namespace quindrell::extract
