#pragma once
// Controls created with the object name by which the label tables, the language switch and the
// tests find them.

#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>
#include <utility>

namespace quindrell::gui {

// A new W(args..., parent) named `name`.
template <class W, class... Args>
W* named(QWidget* parent, const char* name, Args&&... args) {
    auto* widget = new W(std::forward<Args>(args)..., parent);
    widget->setObjectName(name);
    return widget;
}

inline QLabel* namedLabel(QWidget* parent, const char* name, const QString& text = {}) {
    return named<QLabel>(parent, name, text);
}

inline QPushButton* namedButton(QWidget* parent, const char* name, const QString& text = {}) {
    return named<QPushButton>(parent, name, text);
}

// A percentage gauge starting at 0.
inline QProgressBar* namedGauge(QWidget* parent, const char* name) {
    auto* gauge = named<QProgressBar>(parent, name);
    gauge->setRange(0, 100);
    gauge->setValue(0);
    return gauge;
}

// A label that can be clicked.
class ClickLabel final : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void()> onClick;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        QLabel::mouseReleaseEvent(event);
        if (onClick) onClick();
    }
};

}  // namespace quindrell::gui
