/*
 * Walks two catalogue tables, first the label rows and then the composite texts, and keeps the
 * entries whose window matches the class name passed in. Each entry is resolved to a control by
 * object name, and the text goes through the Qt setter that fits the control's real type. Entries
 * that match no control are skipped. Nothing is remembered between calls, so the same call serves
 * for the first labelling and for every language change.
 */
#include "gui/app/relabel.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTextEdit>
#include <QTreeWidget>

#include "core/common/catalogue.h"
#include "core/common/language_tables.h"

namespace quindrell::gui {

// The length is passed on because a string_view need not end in a null character.
QString qs(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

namespace {

// Sets the caption of whatever kind of control `object` is.
void setCaption(QObject* object, const QString& text) {
    // QMenu, buttons, labels, group boxes and line edits are all QWidgets too, so the general
    // QWidget branch has to stay last.
    if (auto* menu = qobject_cast<QMenu*>(object)) {
        menu->setTitle(text);
    } else if (auto* action = qobject_cast<QAction*>(object)) {
        action->setText(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(object)) {
        button->setText(text);
    } else if (auto* label = qobject_cast<QLabel*>(object)) {
        label->setText(text);
    } else if (auto* group = qobject_cast<QGroupBox*>(object)) {
        group->setTitle(text);
    } else if (auto* edit = qobject_cast<QLineEdit*>(object)) {
        edit->setText(text);
    } else if (auto* widget = qobject_cast<QWidget*>(object)) {
        // A page of a tab widget: its tab's text.
        for (QWidget* p = widget->parentWidget(); p; p = p->parentWidget()) {
            // QTabWidget keeps its pages inside an inner stack, so the search climbs past the
            // direct parent. A widget that merely sits within a page gets index -1 and is left
            // unchanged.
            if (auto* tabs = qobject_cast<QTabWidget*>(p)) {
                const int index = tabs->indexOf(widget);
                if (index >= 0) tabs->setTabText(index, text);
                return;
            }
        }
        widget->setWindowTitle(text);
    }
}

void setText(QObject* object, const QString& text) {
    if (auto* edit = qobject_cast<QLineEdit*>(object)) edit->setText(text);
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(object)) plain->setPlainText(text);
    else if (auto* rich = qobject_cast<QTextEdit*>(object)) rich->setPlainText(text);
    else setCaption(object, text);
}

QObject* findControl(QWidget* window, std::string_view name) {
    const QString qname = qs(name);
    // findChild looks only at descendants, so the window's own name is compared first.
    if (window->objectName() == qname) return window;
    return window->findChild<QObject*>(qname);
}

}  // namespace

void relabelWindow(QWidget* window, std::string_view windowClass) {
    QComboBox* refilled = nullptr;
    for (const common::ControlLabel& row : common::controlLabels()) {
        if (row.window != windowClass) continue;
        const QString text = qs(common::DT(row.message));
        if (row.control.empty()) {
            window->setWindowTitle(text);
            continue;
        }
        QObject* control = findControl(window, row.control);
        if (!control) continue;
        switch (row.property) {
            case common::LabelProperty::Caption: setCaption(control, text); break;
            case common::LabelProperty::Text: setText(control, text); break;
            case common::LabelProperty::ColumnTitle:
                if (auto* tree = qobject_cast<QTreeWidget*>(control)) {
                    if (QTreeWidgetItem* header = tree->headerItem()) header->setText(row.index, text);
                }
                break;
            case common::LabelProperty::ListItem:
                if (auto* combo = qobject_cast<QComboBox*>(control)) {
                    // Only the first row of a run clears the combo; the following ones append.
                    // Three adjacent rows for one combo give three items, but a row for another
                    // combo in between would make the next one clear it again. Item 0 ends up
                    // selected.
                    if (combo != refilled) {
                        combo->clear();
                        refilled = combo;
                    }
                    combo->addItem(text);
                    combo->setCurrentIndex(0);
                }
                break;
        }
    }
    for (const common::CompositeText& composite : common::compositeTexts()) {
        if (composite.window != windowClass) continue;
        const QString text = qs(common::buildComposite(composite));
        // Composites come second, so they replace a caption set from the label rows.
        if (composite.control.empty()) {
            window->setWindowTitle(text);
        } else if (QObject* control = findControl(window, composite.control)) {
            setCaption(control, text);
        }
    }
}

}  // namespace quindrell::gui
