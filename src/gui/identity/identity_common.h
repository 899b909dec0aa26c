#pragma once
// What the four identity windows share: showing a code picture, saving it through the save
// dialog with the picture save rule, and the boxes they compose.

#include <QImage>
#include <QWidget>
#include <string>

#include "gui/app/frame_services.h"
#include "core/common/catalogue.h"
#include "core/identity/rgb_image.h"

class QLabel;

namespace quindrell::gui {

// Own messages of the identity windows.
namespace identity_msg {
inline constexpr common::MessageId EXISTS_REPLACE{1500};   // " already exists. Do you want to replace it?"
inline constexpr common::MessageId NOT_WRITTEN{1501};      // " could not be written."
inline constexpr common::MessageId NOT_A_PICTURE{1502};    // " is not a BMP or JPEG picture that can be read."
inline constexpr common::MessageId IS_THE_ARCHIVE{1503};   // " is the archive file itself: ..."
}  // namespace identity_msg

// Save-dialog filters: the recovery window offers JPEG and BMP, the tools GIF as well (saved as JPEG).
inline constexpr char PICTURE_FILTER[] = "*.jpg (*.jpg);;*.bmp (*.bmp)";
inline constexpr char PICTURE_FILTER_TOOLS[] = "*.jpg (*.jpg);;*.bmp (*.bmp);;*.gif (*.gif)";

QImage pictureImage(const identity::RgbImage& image);
// A white 249 x 54 picture.
identity::RgbImage whitePicture();
// Shows a picture in a label at its own size.
void showPicture(QLabel* label, const identity::RgbImage& image);

// `before` + "[" + name + "]" + `after`.
std::string bracketed(common::MessageId before, const std::string& name, common::MessageId after);

enum class SaveOutcome { Cancelled, Saved, Failed };

// Runs the save dialog and writes the picture by the chosen name's extension (BMP; JPEG 92; any
// other name as JPEG 89 under ".jpg"). A changed name that exists already is asked about again;
// a failed write shows an error box.
SaveOutcome savePictureWithDialog(FrameServices& services, const identity::RgbImage& image, const char* filter);

// A label named `name` that wraps its text within `width` pixels.
QLabel* wrappedLabel(QWidget* parent, const char* name, int width);

// Gives every wrapped label of fixed width the height its text needs in the current language, and
// the window the size of its contents.
void fitWrappedLabels(QWidget* window);

// The usual window flags of a tool window: a fixed dialog with a title and a close button.
Qt::WindowFlags toolWindowFlags();

}  // namespace quindrell::gui
