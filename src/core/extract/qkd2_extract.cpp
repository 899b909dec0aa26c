#include "core/extract/qkd2_extract.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>
#include <vector>

#include "core/common/byte_source.h"
#include "core/common/bytes.h"
#include "core/common/catalogue.h"
#include "core/common/version.h"
#include "core/common/general.h"
#include "core/extract/extract_messages.h"
#include "core/extract/qkd2_records.h"
#include "core/extract/safe_path.h"

namespace quindrell::extract {
namespace {

using platform::Answer;
using platform::BoxKind;
using platform::Buttons;


enum class Step : std::uint8_t { Go, Skip, Cancel, Stop };

class Worker {
public:
    Worker(const Qkd2Request& r, const Qkd2Hooks& h, std::stop_token stop)
        : r_(r), h_(h), stop_(std::move(stop)),
          fs_(h.fileSystem != nullptr ? *h.fileSystem : platform::systemFileSystem()),
          dest_(r.destination, h.log), always_(r.replaceExisting) {
        if (r.refuseLinkedDestination) dest_.refuseLinkedFolder();
    }

    Qkd2Summary run() {
        source_ = common::FileSource::open(r_.archivePath);
        if (!source_) {
            summary_.outcome = Qkd2Outcome::OpenFailed;
            return summary_;
        }
        size_ = static_cast<std::int64_t>(source_->size());
        progress_.fileCount = static_cast<std::uint32_t>(r_.files.size());
        progress_.archiveSize = size_;
        progress_.position = r_.start;
        pos_ = static_cast<std::uint64_t>(std::max<std::int64_t>(r_.start, 0));
        if (r_.files.empty() || r_.selection.empty()) return finish(Qkd2Outcome::Finished);
        if (Step s = beginFile(); s == Step::Cancel || s == Step::Stop) return finish(outcomeOf(s));
        return finish(readRecords());
    }

private:
    static Qkd2Outcome outcomeOf(Step s) { return s == Step::Cancel ? Qkd2Outcome::Cancelled : Qkd2Outcome::Stopped; }

    void log(const std::string& line) const {
        if (h_.log) h_.log(line);
    }
    const std::string& name() const { return r_.files[index_].name; }
    std::uint32_t target() const {
        return selPos_ < r_.selection.size() ? r_.selection[selPos_] : UINT32_MAX;
    }
    void report() {
        progress_.index = index_;
        progress_.position = static_cast<std::int64_t>(pos_);
        progress_.currentName = name();
        progress_.fileSize = r_.files[index_].size;
        if (h_.progress) h_.progress(progress_);
    }

    Answer ask(BoxKind kind, const std::string& text, Buttons buttons) {
        if (h_.asking) h_.asking(true);
        const Answer a = h_.dialogs->message(kind, common::QKD_VERSION_TEXTO, text, buttons);
        if (h_.asking) h_.asking(false);
        return a;
    }

    // A failure put to the user: Retry (Go), or Abort followed by Yes to the cancel question.
    Step failure(const std::string& text) {
        while (true) {
            if (stop_.stop_requested()) return Step::Stop;
            if (ask(BoxKind::Confirmation, text, Buttons::AbortRetry) == Answer::Retry) return Step::Go;
            if (stop_.stop_requested()) return Step::Stop;
            if (ask(BoxKind::Confirmation, std::string(common::DT(common::msg::DESC_TOT_TEX8)), Buttons::YesNo) ==
                Answer::Yes) {
                log(std::string(common::DT(common::msg::DESC_TOT_TEX9)));
                return Step::Cancel;
            }
        }
    }

    bool isProtected(const SafeDestination::LeafState& s) const {
        return std::any_of(h_.protectedFiles.begin(), h_.protectedFiles.end(),
                           [&](const auto& id) { return id.first == s.device && id.second == s.inode; });
    }

    // Creates the target of the current file, asking before replacing an existing one.
    Step prepare() {
        const std::string& n = name();
        if (!dest_.acceptName(n)) return Step::Skip;
        const std::string path = dest_.displayPath(n);
        bool asked = false;
        while (true) {
            SafeDestination::Target t = dest_.prepare(n);
            if (t.problem != NameProblem::None) return Step::Skip;
            const SafeDestination::LeafState leaf = SafeDestination::leafState(t);
            bool replace = false;
            if (leaf.exists && leaf.regular) {
                if (isProtected(leaf)) {
                    log(ownText(own::REFUSED, {path, ownText(own::REASON_ARCHIVE_ITSELF)}));
                    return Step::Skip;
                }
                // A name stored twice: after Yes to all, the file of its first entry stays.
                if (always_ && extracted_.contains({leaf.device, leaf.inode})) {
                    log(ownText(own::SAME_NAME_AGAIN, {path}));
                    return Step::Skip;
                }
                replace = true;
                if (!always_ && !asked) {
                    if (stop_.stop_requested()) return Step::Stop;
                    const Answer a = ask(BoxKind::Confirmation, ownText(own::OLD_EXISTS, {path}), Buttons::YesNoYesToAll);
                    if (a == Answer::YesToAll) {
                        always_ = true;
                    } else if (a != Answer::Yes) {  // No never overwrites
                        log(ownText(own::NOT_REPLACED, {path}));
                        return Step::Skip;
                    }
                    asked = true;
                }
            }
            SafeDestination::Created c = dest_.create(t);
            if (c.part.valid()) {
                out_ = std::move(c.part);
                outReplace_ = replace;
                outPath_ = path;
                return Step::Go;
            }
            if (c.refused) return Step::Skip;
            lastError_ = c.error;
            const Step s = failure(ownText(own::OLD_CANNOT_CREATE, {path, systemReason(c.error)}));
            if (s != Step::Go) return s;
        }
    }

    Step beginFile() {
        progress_.written = 0;
        report();
        begun_ = index_ == target();
        if (index_ != target()) {
            log(ownText(own::OLD_SKIPPING, {name()}));
            ++summary_.filesSkipped;
            return Step::Skip;
        }
        const Step s = prepare();
        if (s == Step::Skip) ++summary_.filesSkipped;
        return s;
    }

    // The current file's data came to their end (`complete`: its end mark was read): it takes its
    // name. Data that end short are the archive's damage, logged as such.
    void closeFile(bool complete) {
        if (!out_.valid()) return;
        const int e = out_.commit(outReplace_);
        if (e == 0) {
            extracted_.insert({out_.device(), out_.inode()});
            if (complete) ++summary_.filesWritten;
        } else if (e == EEXIST) {
            out_.discard();
            log(ownText(own::NOT_REPLACED, {outPath_}));
            ++summary_.filesSkipped;
        } else {
            abandonFile(ownText(own::CANNOT_NAME, {systemReason(e)}));
        }
        out_ = PartFile();
    }

    // The current file will not be finished (the extraction stops): it is taken away and logged.
    void abandonFile(const std::string& why) {
        if (!out_.valid()) return;
        out_.discard();
        log(ownText(own::UNFINISHED, {outPath_, why}));
        summary_.incompleteFile = outPath_;
        ++summary_.filesFailed;
        out_ = PartFile();
    }

    // The current file's data ended: short of its size, or past it (its end mark is missing, so
    // the data of the files after it went into it), it is reported.
    void checkLength() {
        const std::int64_t size = r_.files[index_].size;
        if (!out_.valid() || progress_.written == size) return;
        log(ownText(progress_.written < size ? own::INCOMPLETE_OLD : own::LONGER_OLD,
                    {name(), common::INTTOSTRC(progress_.written), common::INTTOSTRC(size)}));
        ++summary_.filesIncomplete;
    }

    // Reading is over: the selected files after the current one were never reached.
    void reportUnreached() {
        checkLength();
        for (std::size_t k = selPos_; k < r_.selection.size(); ++k) {
            const std::uint32_t i = r_.selection[k];
            if (i >= r_.files.size() || (i == index_ && begun_)) continue;
            log(ownText(own::NOT_REACHED, {r_.files[i].name}));
            ++summary_.filesIncomplete;
        }
    }

    Step writeBytes(std::span<const std::uint8_t> bytes) {
        const std::size_t n = bytes.size();
        const std::string spaceText = ownText(own::OLD_NO_SPACE, {""});
        while (true) {
            const std::optional<std::uint64_t> free = fs_.freeSpace(dest_.folder());
            if (!free || *free >= n) break;
            lastError_ = ENOSPC;
            const Step s = failure(spaceText);
            if (s != Step::Go) return s;
        }
        while (true) {
            const int e = writeAllAt(out_.fd(), bytes.data(), n, static_cast<std::uint64_t>(progress_.written));
            if (e == 0) return Step::Go;
            lastError_ = e;
            const Step s = failure(e == ENOSPC ? spaceText : ownText(own::OLD_CANNOT_CREATE, {outPath_, systemReason(e)}));
            if (s != Step::Go) return s;
        }
    }

    void damaged(common::MessageId line) {
        ++summary_.damagedRecords;
        log(ownText(line, {name()}));
    }

    Qkd2Outcome readRecords() {
        Qkd2Records records(*source_, pos_, r_.files.size(), r_.blocksTotal);
        while (true) {
            if (stop_.stop_requested()) return Qkd2Outcome::Stopped;
            if (h_.holdWhilePaused && !h_.holdWhilePaused()) return Qkd2Outcome::Stopped;
            const Qkd2Records::Record rec = records.next();
            pos_ = records.position();
            if (rec.kind == Qkd2Records::Kind::End) return Qkd2Outcome::Finished;
            if (rec.kind == Qkd2Records::Kind::FileEnd) {
                checkLength();
                closeFile(true);
                if (index_ == target() && ++selPos_ >= r_.selection.size()) return Qkd2Outcome::Finished;
                if (records.file() == index_) return Qkd2Outcome::Finished;  // more ends than files
                index_ = static_cast<std::uint32_t>(records.file());
                // The record after "FDA" is read as a record of its own: an empty file's data is
                // just its "FDA".
                if (Step s = beginFile(); s == Step::Cancel || s == Step::Stop) return outcomeOf(s);
                continue;
            }
            if (rec.badTag) damaged(own::OLD_BAD_TAG);
            if (rec.missing) damaged(own::OLD_NO_DATA);
            else if (rec.badSum) damaged(own::OLD_BAD_SUM);
            const std::size_t got = rec.data.size();
            if (out_.valid() && got > 0) {
                const Step s = writeBytes(rec.data);
                if (s == Step::Cancel || s == Step::Stop) return outcomeOf(s);
            }
            progress_.written += static_cast<std::int64_t>(got);
            report();
        }
    }

    Qkd2Summary finish(Qkd2Outcome outcome) {
        if (outcome == Qkd2Outcome::Finished && !r_.files.empty()) reportUnreached();
        // A file still open here did not reach its "FDA": the archive ended before it (damage,
        // reported), or the extraction was ended.
        if (outcome == Qkd2Outcome::Finished) closeFile(false);
        else abandonFile(lastError_ != 0 ? systemReason(lastError_) : ownText(own::WHY_CANCELLED));
        summary_.outcome = outcome;
        if (!r_.files.empty()) report();
        return summary_;
    }

    const Qkd2Request& r_;
    const Qkd2Hooks& h_;
    std::stop_token stop_;
    platform::FileSystem& fs_;
    SafeDestination dest_;
    std::unique_ptr<common::FileSource> source_;
    std::int64_t size_ = 0;
    std::uint64_t pos_ = 0;
    std::uint32_t index_ = 0;
    std::size_t selPos_ = 0;
    bool always_ = false;
    bool begun_ = false;  // the current file is the target and was prepared (or refused)
    PartFile out_;
    bool outReplace_ = false;  // it may replace the file at its name
    std::string outPath_;
    int lastError_ = 0;   // the last failure put to the user (errno)
    std::set<std::pair<std::uint64_t, std::uint64_t>> extracted_;  // identities of the files named
    Qkd2Progress progress_;
    Qkd2Summary summary_;
};

}  // namespace

Qkd2Summary runQkd2Extraction(const Qkd2Request& request, const Qkd2Hooks& hooks, std::stop_token stop) {
    Worker w(request, hooks, std::move(stop));
    return w.run();
}

}  // namespace quindrell::extract
