#pragma once
// Qt message boxes and file dialogs behind the Dialogs interface. A call from another thread is
// posted to the user-interface thread, and the calling thread waits for the answer without holding
// that thread: so the user-interface thread may, on its way out, give up the questions still
// waiting (abandonPending) and then wait for the threads that asked them.

#include <QObject>
#include <QString>
#include <condition_variable>
#include <mutex>

#include "core/platform/dialogs.h"

class QWidget;

namespace quindrell::gui {

// Marks `w` as a notice that gives way to questions: it is hidden before any message box or file
// dialog of QtDialogs opens (a notice that stays on top would otherwise cover the question).
void giveWayToQuestions(QWidget* w);

class QtDialogs final : public QObject, public platform::Dialogs {
    Q_OBJECT
public:
    explicit QtDialogs(QObject* parent = nullptr);
    ~QtDialogs() override;  // abandonPending(), then waits until no caller is inside

    platform::Answer message(platform::BoxKind kind, std::string_view caption, std::string_view text,
                             platform::Buttons buttons) override;
    std::optional<std::string> openFile(const platform::FileDialogRequest& request) override;
    std::optional<std::string> saveFile(const platform::FileDialogRequest& request) override;
    std::optional<std::string> chooseFolder(const platform::FileDialogRequest& request) override;

    // The folder a file dialog opens in: the request's folder, else the last folder used in any of
    // these dialogs, else the home folder.
    QString startFolder(const platform::FileDialogRequest& request) const;
    // The folder of the last file or folder chosen (empty before the first choice).
    QString lastFolder() const;

    // From now on, every question that waits for the user-interface thread and every later one,
    // from any thread, is answered at once as closing its box would: negativeAnswer(buttons), no
    // file. A box already on the screen is left to the user. Call it on the shutdown path before
    // the jobs that may be asking are destroyed (their destructors wait for their threads).
    void abandonPending();
    bool abandoned() const;
    // Threads waiting now for an answer from the user-interface thread.
    unsigned waitingCallers() const;

private:
    template <typename R, typename F> R onGuiThread(F f, R fallback);
    enum class FileKind { Open, Save, Folder };
    std::optional<std::string> fileDialog(FileKind kind, const platform::FileDialogRequest& request);

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool abandoned_ = false;
    unsigned callers_ = 0;  // threads waiting in onGuiThread
    QString lastFolder_;    // used on the user-interface thread only
};

}  // namespace quindrell::gui
