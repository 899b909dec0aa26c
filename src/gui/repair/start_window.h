#pragma once
// The repair tool's start window `Tyorvif1`: its two roads, checking (and later repairing) an
// archive, or answering somebody else's repair request.

#include <QWidget>

#include "core/common/catalogue.h"
#include "gui/repair/repair_context.h"

class QGroupBox;
class QLabel;
class QPushButton;

namespace quindrell::gui {

class Tyorvcheckf;
class Tyorvizrecf;

class Tyorvif1 final : public QWidget {
    Q_OBJECT
public:
    Tyorvif1(RepairContext& context, Tyorvcheckf& check, Tyorvizrecf& answer, QWidget* parent = nullptr);

    void Button1Click();
    void Button2Click();
    void Button3Click();

    QLabel* Label1 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label2 = nullptr;
    QPushButton* Button2 = nullptr;
    QGroupBox* GroupBox3 = nullptr;
    QLabel* Label3 = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* Button1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void relabel();
    // Hides this window for another repair window: the main window stays hidden.
    void handOver();

    RepairContext& ctx_;
    Tyorvcheckf& check_;
    Tyorvizrecf& answer_;
    bool handingOver_ = false;
    common::ScopedLanguageListener languageListener_;
};

}  // namespace quindrell::gui
