/*
 * Carries the output and the ending of command-line runs. Notes and unattended dialog answers go
 * to standard error as prefixed lines, and finishCommandLine passes the exit status to the
 * endProgram callback. BatchDialogs picks its answer from the set of buttons offered, with one
 * question recognised by its text.
 */
#include "gui/extract/extract_context.h"

#include <cstdio>

#include "core/common/catalogue.h"
#include "core/extract/safe_path.h"

namespace quindrell::gui {

void ExtractContext::note(const std::string& line) const {
    std::fprintf(stderr, "quindrell: %s\n", common::escapeForTerminal(line).c_str());
    std::fflush(stderr);
}

void ExtractContext::finishCommandLine(int status) {
    if (run.ended) return;
    // Set before the callback runs, so a second call, even one made from inside endProgram,
    // returns above and the first status stands. Clearing armed makes switchFor return None from
    // here on.
    run.ended = true;
    run.armed = false;
    if (endProgram) endProgram(status);
}

namespace {

const char* answerName(platform::Answer a) {
    switch (a) {
        case platform::Answer::Ok: return "OK";
        case platform::Answer::Yes: return "Yes";
        case platform::Answer::No: return "No";
        case platform::Answer::Retry: return "Retry";
        case platform::Answer::Cancel: return "Cancel";
        case platform::Answer::Abort: return "Abort";
        case platform::Answer::Ignore: return "Ignore";
        case platform::Answer::YesToAll: return "Yes to all";
    }
    // Reached by a value outside the enumerators; the cases above all return.
    return "";
}

}  // namespace

platform::Answer BatchDialogs::message(platform::BoxKind, std::string_view, std::string_view text,
                                       platform::Buttons buttons) {
    platform::Answer a = platform::Answer::Ok;
    switch (buttons) {
        case platform::Buttons::Ok: a = platform::Answer::Ok; break;
        case platform::Buttons::YesNo:
            // The question is recognised by comparing with the catalogue text, so the caller must
            // pass that entry unaltered; with a file name added, it would be answered No.
            a = text == common::DT(common::msg::DESC_TOT_TEX8) ? platform::Answer::Yes : platform::Answer::No;
            break;
        // An existing file is left as it is, and the other files still come out.
        case platform::Buttons::YesNoYesToAll:
        case platform::Buttons::YesNoCancelYesToAll: a = platform::Answer::No; break;
        case platform::Buttons::AbortRetry: a = platform::Answer::Abort; break;
        case platform::Buttons::RetryCancel:
        case platform::Buttons::OkCancelIgnore: a = platform::Answer::Cancel; break;
    }
    // Taken once the answer is chosen: it guards the output, so boxes raised by several threads do
    // not mix their lines.
    std::lock_guard lock(mutex_);
    std::fprintf(stderr, "quindrell: %s [%s]\n", common::escapeForTerminal(text, true).c_str(), answerName(a));
    std::fflush(stderr);
    return a;
}

std::optional<std::string> BatchDialogs::openFile(const platform::FileDialogRequest& request) {
    std::lock_guard lock(mutex_);
    std::fprintf(stderr, "quindrell: %s [no file]\n", request.title.c_str());
    // No value is what the caller gets in place of a chosen path.
    return std::nullopt;
}

std::optional<std::string> BatchDialogs::saveFile(const platform::FileDialogRequest& request) {
    std::lock_guard lock(mutex_);
    std::fprintf(stderr, "quindrell: %s [no file]\n", request.title.c_str());
    return std::nullopt;
}

}  // namespace quindrell::gui
