/*
 * Answers dialogs from three queues, one for message boxes, one for files and one for folders,
 * each served first in, first out. A test fills the queues, runs the code that asks, then looks at
 * the recorded requests and allAnswered(). Order counts within a queue but is not checked between
 * queues. One mutex guards the queues and the records, so questions may come from another thread
 * than the test's.
 */
#include "support/scripted_dialogs.h"

#include <gtest/gtest.h>

namespace quindrell::testing {

void ScriptedDialogs::expectMessage(platform::Answer answer, std::string textContains) {
    std::lock_guard lock(mutex_);
    messages_.push_back({answer, std::move(textContains)});
}

void ScriptedDialogs::expectFile(std::optional<std::string> path) {
    std::lock_guard lock(mutex_);
    files_.push_back(std::move(path));
}

void ScriptedDialogs::expectFolder(std::optional<std::string> folder) {
    std::lock_guard lock(mutex_);
    folders_.push_back(std::move(folder));
}

std::optional<std::string> ScriptedDialogs::chooseFolder(const platform::FileDialogRequest& request) {
    std::lock_guard lock(mutex_);
    // Recorded before the queue is checked, so an unscripted request shows up in the record too.
    folderRequests_.push_back(request);
    if (folders_.empty()) {
        ADD_FAILURE() << "unscripted folder chooser: " << request.title;
        return std::nullopt;
    }
    auto r = folders_.front();
    folders_.pop_front();
    return r;
}

std::vector<platform::FileDialogRequest> ScriptedDialogs::folderRequests() const {
    std::lock_guard lock(mutex_);
    return folderRequests_;
}

platform::Answer ScriptedDialogs::message(platform::BoxKind kind, std::string_view caption,
                                          std::string_view text, platform::Buttons buttons) {
    // Called before the mutex is taken, so the callback may use asked() or queue an answer without
    // deadlock. The question at hand is not yet in asked() at that point.
    if (onAsk) onAsk({kind, std::string(caption), std::string(text), buttons});
    std::lock_guard lock(mutex_);
    asked_.push_back({kind, std::string(caption), std::string(text), buttons});
    if (messages_.empty()) {
        ADD_FAILURE() << "unscripted question: " << text;
        return platform::negativeAnswer(buttons);
    }
    Expected e = messages_.front();
    messages_.pop_front();
    if (!e.textContains.empty()) {
        // A mismatch marks the test as failed but does not stop it; the scripted answer is still
        // returned.
        EXPECT_NE(std::string_view(text).find(e.textContains), std::string_view::npos)
            << "question text: " << text << "\nexpected to contain: " << e.textContains;
    }
    return e.answer;
}

std::optional<std::string> ScriptedDialogs::openFile(const platform::FileDialogRequest& request) {
    // Open and save dialogs share one queue and one record, so their answers must be queued in the
    // order the two kinds appear.
    return saveFile(request);
}

std::optional<std::string> ScriptedDialogs::saveFile(const platform::FileDialogRequest& request) {
    std::lock_guard lock(mutex_);
    fileRequests_.push_back(request);
    if (files_.empty()) {
        ADD_FAILURE() << "unscripted file dialog: " << request.title;
        return std::nullopt;
    }
    auto r = files_.front();
    files_.pop_front();
    return r;
}

std::vector<ScriptedDialogs::Asked> ScriptedDialogs::asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
}

std::vector<platform::FileDialogRequest> ScriptedDialogs::fileRequests() const {
    std::lock_guard lock(mutex_);
    return fileRequests_;
}

// False while a scripted answer is left over, which means an expected dialog never came up.
bool ScriptedDialogs::allAnswered() const {
    std::lock_guard lock(mutex_);
    return messages_.empty() && files_.empty() && folders_.empty();
}

}  // namespace quindrell::testing
