#pragma once
// The desktop's widget style with one correction for captions in Japanese.
//
// Qt measures a caption by laying its text out: a caption written wholly in a script that the
// widget's font lacks (Japanese, drawn from a fallback font such as IPAGothic) gets the fallback
// font's line height, which is a pixel or more shorter than the font's own. Such a button came
// out shorter than its neighbours ("キャンセル" beside "OK" and "はい(Y)"), with less room above
// and below its caption than the same button has in any other language. This style measures every
// button caption (push, check and radio buttons) at least one full line of the widget's font high,
// so a button keeps the same padding whatever the language of its caption.

#include <QProxyStyle>

namespace quindrell::gui {

class CaptionStyle : public QProxyStyle {
public:
    // Wraps `base` (owned from now on); nullptr: the application's current style.
    explicit CaptionStyle(QStyle* base = nullptr);

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                           const QWidget* widget) const override;
};

// Makes the application's style a CaptionStyle over the style chosen so far (the desktop's, or
// the one named with -style). Call once the QApplication exists.
void installCaptionStyle();

}  // namespace quindrell::gui
