#pragma once
// The update window: the program's version beside the latest one the web server announces, and a
// link to the download page when the latest is newer.
//
// The request runs on a thread of its own, so neither this window nor start-up waits for the
// server; the answer is shown when it arrives (the HTTP client bounds the wait, and the body it
// reads). Closing the program stops a request that is still running. A request that
// fails (no server, no answer in time, an error status, a body that is not an answer) changes
// nothing that an earlier good answer showed, and is never shown as a version.

#include <QDialog>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gui/app/frame_ports.h"
#include "gui/app/frame_services.h"
#include "core/common/catalogue.h"
#include "core/common/update_answer.h"

class QLabel;
class QPushButton;
class QTimer;

namespace quindrell::gui {

namespace ownmsg {
// Shown in place of the result when no valid answer came.
inline constexpr common::MessageId UPDATE_NO_ANSWER{1701};
}  // namespace ownmsg

class Tupdatef final : public QDialog, public UpdateWindowPort {
    Q_OBJECT
public:
    explicit Tupdatef(FrameServices& services, QWidget* parent = nullptr);
    ~Tupdatef() override;

    // --- UpdateWindowPort ---
    QWidget* widget() override { return this; }
    void checkAtStartup() override;

    // Asks the server; `done` runs on this window's thread with the answer, or nothing on failure.
    // Requests asked while one is running share its answer.
    void DIME_UPDATE_VERSION(std::function<void(std::optional<common::UpdateAnswer>)> done);
    bool requestRunning() const { return running_; }

    void Timer1Timer();
    void Label4Click();
    void Button1Click();

    // Download address of the last good answer.
    std::string URL_DESCARGA;
    // The last good answer of this run.
    std::optional<common::UpdateAnswer> lastAnswer;

    QLabel* Label1 = nullptr;   // "Versión Actual:"
    QLabel* Panel1 = nullptr;   // current version
    QLabel* Label2 = nullptr;   // "Versión Más actual:"
    QLabel* Panel2 = nullptr;   // latest version
    QLabel* Label3 = nullptr;   // download text, or "you have the latest version"
    QLabel* Label4 = nullptr;   // the link
    QPushButton* Button1 = nullptr;
    QTimer* Timer1 = nullptr;   // 200 ms after showing: ask the server

signals:
    // An answer (or a failure) has been shown.
    void answered();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showAnswer(const common::UpdateAnswer& answer);
    void showFailure();
    void finish(std::optional<common::UpdateAnswer> answer);

    FrameServices& services_;
    std::jthread worker_;
    bool running_ = false;
    std::vector<std::function<void(std::optional<common::UpdateAnswer>)>> waiting_;
    common::ScopedLanguageListener languageListener_;
};

}  // namespace quindrell::gui
