#pragma once
// The wait window: shown while a foreign archive is being listed; the listing moves its bar.

#include <QPointer>
#include <QWidget>

#include "core/common/catalogue.h"

class QLabel;
class QProgressBar;

namespace quindrell::gui {

class Tesperarf final : public QWidget {
    Q_OBJECT
public:
    explicit Tesperarf(QWidget* parent = nullptr);
    // Shows the window centred on `owner` (on the screen when there is none).
    void showCentredOn(QWidget* owner);

    QLabel* Label1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QPointer<QWidget> owner_;
    common::ScopedLanguageListener languageListener_;
};

}  // namespace quindrell::gui
