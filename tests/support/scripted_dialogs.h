#pragma once
// Dialogs answered from a script: each expected question is queued with its answer; a question that
// nobody scripted fails the running test.

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/platform/dialogs.h"

namespace quindrell::testing {

class ScriptedDialogs final : public platform::Dialogs {
public:
    struct Asked {
        platform::BoxKind kind;
        std::string caption;
        std::string text;
        platform::Buttons buttons;
    };

    // Queue the answer to the next message box; `textContains` (when not empty) must occur in its text.
    void expectMessage(platform::Answer answer, std::string textContains = {});
    // Queue the answer to the next open or save dialog (nullopt: the user cancelled).
    void expectFile(std::optional<std::string> path);
    // Queue the answer to the next folder chooser (nullopt: the user cancelled).
    void expectFolder(std::optional<std::string> folder);

    platform::Answer message(platform::BoxKind kind, std::string_view caption, std::string_view text,
                             platform::Buttons buttons) override;
    std::optional<std::string> openFile(const platform::FileDialogRequest& request) override;
    std::optional<std::string> saveFile(const platform::FileDialogRequest& request) override;
    std::optional<std::string> chooseFolder(const platform::FileDialogRequest& request) override;

    // Run for every message box before it is answered (on the asking thread): what stands on
    // screen while a question is open.
    std::function<void(const Asked&)> onAsk;

    std::vector<Asked> asked() const;
    std::vector<platform::FileDialogRequest> fileRequests() const;
    std::vector<platform::FileDialogRequest> folderRequests() const;
    bool allAnswered() const;

private:
    struct Expected { platform::Answer answer; std::string textContains; };
    mutable std::mutex mutex_;
    std::deque<Expected> messages_;
    std::deque<std::optional<std::string>> files_;
    std::deque<std::optional<std::string>> folders_;
    std::vector<platform::FileDialogRequest> folderRequests_;
    std::vector<Asked> asked_;
    std::vector<platform::FileDialogRequest> fileRequests_;
};

}  // namespace quindrell::testing
