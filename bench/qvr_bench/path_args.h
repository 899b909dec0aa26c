#pragma once
// Helpers of the commands that pack files: PATH arguments expanded into list entries, and dialogs
// that refuse every question.

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"

#include "core/create/compression_job.h"
#include "core/platform/dialogs.h"

// Answers every question with its negative button (Yes to a Yes/No question: cancel and delete)
// and shows it on standard error, prefixed with the command ("qvr-bench create: ..."), so a
// command fails with a message instead of waiting.
class RefusingDialogs final : public quindrell::platform::Dialogs {
public:
    explicit RefusingDialogs(std::string command) : command_(std::move(command)) {}
    quindrell::platform::Answer message(quindrell::platform::BoxKind, std::string_view, std::string_view text,
                                        quindrell::platform::Buttons buttons) override;
    std::optional<std::string> openFile(const quindrell::platform::FileDialogRequest&) override { return {}; }
    std::optional<std::string> saveFile(const quindrell::platform::FileDialogRequest&) override { return {}; }

private:
    std::string command_;
};

// Expands one PATH argument (a file or a folder) into list entries named relative to the
// argument's parent folder. With `emptyFolders`, every folder below it that holds no listed file
// becomes an entry of its own (a symbolic link to a folder never does). Errors of the walk are
// printed; false when there were any.
bool expandPathArgument(const std::string& command, const std::string& arg, quindrell::create::FileList& list,
                        bool emptyFolders = false);

// Waits until a started packing job has ended. From cancelOnSignals() on, SIGINT or SIGTERM
// cancels it: its unfinished output is deleted and its log says so. True when it was cancelled
// that way.
template <class Job>
bool waitCancellingOnSignals(Job& job) {
    return waitTicking([&] { job.wait(); }, [] {},
                       [&] { job.cancel(quindrell::create::CancelMode::DeleteOutputs); });
}

// The exit status of a packing job that ran (0 every listed file stored as it is; 1 a file left
// out or changed while it was read, a failure midway or a cancel; 2 settings refused before
// anything was written), after its log lines have gone to standard error: all of them when it did
// not finish, else those about files the archive does not give back as listed.
// `what` says what went wrong when the job failed.
int reportPackingJob(const char* command, const quindrell::create::JobResult& r,
                     const std::vector<std::string>& log, bool interrupted, const char* what = "failed");
