#pragma once
// Qt message boxes and file dialogs behind the Dialogs interface. Calls from other threads are carried
// to the user-interface thread, and the calling thread waits for the answer.

#include <QObject>

#include "platform/dialogs.h"

namespace quindrell::gui {

class QtDialogs final : public QObject, public platform::Dialogs {
    Q_OBJECT
public:
    explicit QtDialogs(QObject* parent = nullptr);

    platform::Answer message(platform::BoxKind kind, std::string_view caption, std::string_view text,
                             platform::Buttons buttons) override;
    std::optional<std::string> openFile(const platform::FileDialogRequest& request) override;
    std::optional<std::string> saveFile(const platform::FileDialogRequest& request) override;

private:
    template <typename F> auto onGuiThread(F&& f) -> decltype(f());
};

}  // namespace quindrell::gui
