/*
 * Shows the licence in a small non-modal window, with one read-only text box per language stacked
 * in a single layout. The constructor fills all three boxes once, and each opening then leaves
 * just one of them visible, picked from the current language code. Captions are set at
 * construction and again through the language listener.
 */
#include "gui/app/licence_window.h"

#include <QKeyEvent>
#include <QShowEvent>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include "gui/app/relabel.h"
#include "gui/platform/placement.h"

namespace quindrell::gui {

const char LICENCE_TEXT_ESP[] =
    "LICENCIA DE USO - VERSIÓN NO COMERCIAL\n\n"
    "1. Este programa se puede usar, copiar y distribuir gratuitamente para fines no comerciales, "
    "siempre que se distribuya completo y sin modificaciones.\n\n"
    "2. Queda prohibida su venta, alquiler o inclusión en productos comerciales sin el permiso "
    "expreso de sus autores.\n\n"
    "3. El programa se entrega \"tal cual\", sin garantía de ningún tipo. Los autores no se hacen "
    "responsables de los daños o pérdidas de datos que pueda causar su uso.\n\n"
    "4. Guarde copias de seguridad de sus datos importantes antes de comprimir, reparar o destruir "
    "archivos.\n\n"
    "El uso del programa implica la aceptación de estas condiciones.\n";

const char LICENCE_TEXT_ENG[] =
    "LICENCE OF USE - NON-COMMERCIAL VERSION\n\n"
    "1. This program may be used, copied and distributed free of charge for non-commercial "
    "purposes, provided that it is distributed complete and unmodified.\n\n"
    "2. It may not be sold, rented or included in commercial products without the express "
    "permission of its authors.\n\n"
    "3. The program is provided \"as is\", without warranty of any kind. The authors are not "
    "liable for any damage or loss of data caused by its use.\n\n"
    "4. Keep backup copies of your important data before compressing, repairing or destroying "
    "files.\n\n"
    "Using the program means accepting these terms.\n";

const char LICENCE_TEXT_JAP[] =
    "使用許諾 - 非商用版\n\n"
    "1. 本プログラムは、完全かつ無改変の状態で配布する限り、非商用目的で無料で使用、複製、"
    "配布することができます。\n\n"
    "2. 作者の明示的な許可なく、販売、貸与、または商用製品への組み込みを行うことはできません。\n\n"
    "3. 本プログラムは「現状のまま」提供され、いかなる保証もありません。作者は、本プログラムの"
    "使用によって生じた損害やデータの損失について責任を負いません。\n\n"
    "4. ファイルを圧縮、修復、または破棄する前に、重要なデータのバックアップを取ってください。\n\n"
    "本プログラムを使用することにより、これらの条件に同意したものとみなされます。\n";

namespace {

// The text goes in as plain text, so nothing in it is read as markup, and it is decoded as UTF-8
// because the literals hold accented and Japanese characters. The parent owns the box.
QTextEdit* textBox(QWidget* parent, const char* name, const char* text) {
    auto* edit = new QTextEdit(parent);
    edit->setObjectName(name);
    edit->setReadOnly(true);
    edit->setPlainText(QString::fromUtf8(text));
    return edit;
}

}  // namespace

Tlicenciaf::Tlicenciaf(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName("licenciaf");
    // Non-modal, so the window it opens from stays usable while the licence is being read.
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    RichEdit1 = textBox(this, "RichEdit1", LICENCE_TEXT_ESP);
    RichEdit2 = textBox(this, "RichEdit2", LICENCE_TEXT_ENG);
    RichEdit3 = textBox(this, "RichEdit3", LICENCE_TEXT_JAP);
    layout->addWidget(RichEdit1);
    layout->addWidget(RichEdit2);
    layout->addWidget(RichEdit3);
    resize(520, 420);
    relabelWindow(this, "Tlicenciaf");
    languageListener_ = common::ScopedLanguageListener([this](std::uint16_t) { relabelWindow(this, "Tlicenciaf"); });
}

void Tlicenciaf::showEvent(QShowEvent* event) {
    // FormShow: caret to the start, then the text of the current language fills the window alone.
    for (QTextEdit* edit : {RichEdit1, RichEdit2, RichEdit3}) edit->moveCursor(QTextCursor::Start);
    // The language is read at each opening, so a change made while the window was hidden is picked
    // up. The code is compared in upper case, and whatever is neither ESP nor JAP gets the English
    // text.
    const QString code = qs(common::currentLanguageCode()).toUpper();
    QTextEdit* shown = code == "ESP" ? RichEdit1 : code == "JAP" ? RichEdit3 : RichEdit2;
    // Hidden boxes take no room in the layout, which lets the remaining one fill the window.
    for (QTextEdit* edit : {RichEdit1, RichEdit2, RichEdit3}) edit->setVisible(edit == shown);
    QDialog::showEvent(event);
    // Show events sent by the window system, such as a restore after minimising, must not move a
    // window that the user has placed.
    if (!event->spontaneous()) centreOnOpener(this, {opener_});
}

// Escape hides the window directly and never reaches QDialog, whose own handling would reject the
// dialog; other keys keep their usual effect.
void Tlicenciaf::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        hide();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace quindrell::gui
