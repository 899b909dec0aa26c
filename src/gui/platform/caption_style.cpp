#include "gui/platform/caption_style.h"

#include <QApplication>
#include <QStyleFactory>
#include <QStyleOptionButton>

namespace quindrell::gui {

namespace {

QStyle* currentStyleCopy() {
    // QApplication::setStyle deletes the style it replaces: wrap a fresh instance of it.
    // nullptr: QProxyStyle takes the platform's default style.
    const QStyle* current = QApplication::style();
    return current ? QStyleFactory::create(current->name()) : nullptr;
}

}  // namespace

CaptionStyle::CaptionStyle(QStyle* base) : QProxyStyle(base ? base : currentStyleCopy()) {}

QSize CaptionStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                                     const QWidget* widget) const {
    QSize measured = contents;
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (button && !button->text.isEmpty()) {
        // A one-line caption in the font's own script, measured the way each kind of button
        // measures its caption.
        const QString line = QStringLiteral("X");
        int least = 0;
        if (type == CT_PushButton) least = button->fontMetrics.size(Qt::TextShowMnemonic, line).height();
        else if (type == CT_CheckBox || type == CT_RadioButton)
            least = proxy()->itemTextRect(button->fontMetrics, QRect(), Qt::TextShowMnemonic, false, line).height();
        measured.setHeight(std::max(measured.height(), least));
    }
    return QProxyStyle::sizeFromContents(type, option, measured, widget);
}

void installCaptionStyle() {
    if (dynamic_cast<CaptionStyle*>(QApplication::style())) return;
    QApplication::setStyle(new CaptionStyle);
}

}  // namespace quindrell::gui
