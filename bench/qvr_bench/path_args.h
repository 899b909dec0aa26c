#pragma once
// Helpers of the commands that pack files: PATH arguments expanded into list entries, and dialogs
// that refuse every question.

#include <string>

#include "create/compression_job.h"
#include "platform/dialogs.h"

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
