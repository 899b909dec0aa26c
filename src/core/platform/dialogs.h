#pragma once
// Questions that engines and windows put to the user. The program answers them with Qt message
// boxes and file dialogs; tests answer them from a script. An engine running in a worker thread may
// call these; the implementation is responsible for reaching the user-interface thread and waiting.

#include <optional>
#include <string>
#include <string_view>

namespace quindrell::platform {

enum class BoxKind { Error, Warning, Information, Confirmation };

// The button sets that the windows use.
enum class Buttons { Ok, YesNo, RetryCancel, AbortRetry, OkCancelIgnore, YesNoYesToAll, YesNoCancelYesToAll };

enum class Answer { Ok, Yes, No, Retry, Cancel, Abort, Ignore, YesToAll };

// What closing a box without pressing a button means: its last negative button.
constexpr Answer negativeAnswer(Buttons buttons) {
    switch (buttons) {
        case Buttons::Ok: return Answer::Ok;
        case Buttons::YesNo:
        case Buttons::YesNoYesToAll: return Answer::No;
        case Buttons::AbortRetry: return Answer::Abort;
        case Buttons::RetryCancel:
        case Buttons::OkCancelIgnore:
        case Buttons::YesNoCancelYesToAll: return Answer::Cancel;
    }
    return Answer::Cancel;
}

struct FileDialogRequest {
    std::string title;        // caption of the dialog
    std::string filter;       // e.g. "QVR (*.qvr)"; several separated by ";;"
    std::string folder;       // initial folder (empty: the last folder used, else the home folder)
    std::string presetName;   // file name preset in the dialog
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // A modal message box; returns the button pressed (closing the box counts as
    // negativeAnswer(buttons)).
    virtual Answer message(BoxKind kind, std::string_view caption, std::string_view text,
                           Buttons buttons) = 0;
    // Open and save dialogs: the chosen path, or nothing when cancelled.
    virtual std::optional<std::string> openFile(const FileDialogRequest& request) = 0;
    virtual std::optional<std::string> saveFile(const FileDialogRequest& request) = 0;
    // A folder chooser (filter and presetName unused): the chosen folder, or nothing when cancelled.
    // By default a save dialog stands in for it, and the folder of the name chosen there is the
    // answer.
    virtual std::optional<std::string> chooseFolder(const FileDialogRequest& request) {
        auto chosen = saveFile(request);
        if (!chosen) return std::nullopt;
        const auto slash = chosen->rfind('/');
        if (slash == std::string::npos) return std::string(".");
        return slash == 0 ? std::string("/") : chosen->substr(0, slash);
    }
};

}  // namespace quindrell::platform
