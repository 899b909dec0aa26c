/*
 * Helpers that turn a code picture into something a label can show, save it under a name the user
 * picks, and size labels whose text wraps. Saving asks for a name, lets planPictureSave settle the
 * final path, and reports the outcome to the caller.
 */
#include "gui/identity/identity_common.h"

#include <QLabel>
#include <QLayout>
#include <QPixmap>
#include <filesystem>

#include "gui/app/relabel.h"
#include "core/identity/code_picture.h"
#include "core/identity/picture_file.h"

namespace quindrell::gui {

// QImage only borrows the bytes it is given, so copy() makes a result that outlives `image`. The
// row length is passed because QImage otherwise expects rows padded to 4 bytes: 249 pixels take
// 747 bytes, not 748.
QImage pictureImage(const identity::RgbImage& image) {
    if (image.empty()) return {};
    return QImage(image.rgb.data(), image.width, image.height, image.width * 3, QImage::Format_RGB888).copy();
}

identity::RgbImage whitePicture() { return identity::RgbImage(identity::CODE_WIDTH, identity::CODE_HEIGHT, 255); }

void showPicture(QLabel* label, const identity::RgbImage& image) {
    QPixmap pixmap = QPixmap::fromImage(pictureImage(image));
    // A picture larger than the label (a photograph chosen by mistake) is shown whole, smaller.
    const QSize room = label->maximumSize();
    // Example: a 500 x 100 picture in a label of at most 250 x 100 becomes 250 x 50.
    if (pixmap.width() > room.width() || pixmap.height() > room.height())
        pixmap = pixmap.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    label->setPixmap(pixmap);
}

std::string bracketed(common::MessageId before, const std::string& name, common::MessageId after) {
    std::string text(common::DT(before));
    text += "[" + name + "]";
    text += common::DT(after);
    return text;
}

SaveOutcome savePictureWithDialog(FrameServices& services, const identity::RgbImage& image, const char* filter) {
    platform::FileDialogRequest request;
    request.filter = filter;
    const auto chosen = services.dialogs->saveFile(request);
    if (!chosen) return SaveOutcome::Cancelled;
    const identity::PictureSave plan = identity::planPictureSave(*chosen);
    // The dialog asked about the name it returned; a name changed here is asked about once more.
    std::error_code ec;
    // The error code keeps exists() from throwing; a failed check counts as "does not exist" and
    // the save goes on.
    if (plan.renamed && std::filesystem::exists(plan.path, ec) &&
        showMessage(services, platform::BoxKind::Confirmation,
                    bracketed(common::msg::HERFFAC_TEXTO2, plan.path, identity_msg::EXISTS_REPLACE),
                    platform::Buttons::YesNo) != platform::Answer::Yes)
        return SaveOutcome::Cancelled;
    if (!identity::savePicture(plan, image)) {
        showMessage(services, platform::BoxKind::Error,
                    bracketed(common::msg::HERFFAC_TEXTO2, plan.path, identity_msg::NOT_WRITTEN),
                    platform::Buttons::Ok);
        return SaveOutcome::Failed;
    }
    return SaveOutcome::Saved;
}

QLabel* wrappedLabel(QWidget* parent, const char* name, int width) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setFixedWidth(width);
    return label;
}

// Equal minimum and maximum widths mark the labels made by wrappedLabel. Call it again after a
// text change, since the heights are fixed.
void fitWrappedLabels(QWidget* window) {
    for (QLabel* label : window->findChildren<QLabel*>())
        if (label->wordWrap() && label->minimumWidth() == label->maximumWidth())
            label->setFixedHeight(label->heightForWidth(label->minimumWidth()));
    // Drops the layout's cached sizes so that the new heights count at once.
    if (QLayout* l = window->layout()) {
        l->invalidate();
        l->activate();
    }
}

Qt::WindowFlags toolWindowFlags() {
    return Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
           Qt::WindowCloseButtonHint;
}

}  // namespace quindrell::gui
