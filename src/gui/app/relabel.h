#pragma once
// Sets the texts of a window's controls from the message catalogue in the current language. The
// controls are found by their object names, which are the component names of the label tables
// (common/language_tables.h); the window's own caption and composite texts are set as well.

#include <QWidget>
#include <string_view>

namespace quindrell::gui {

// Relabels the controls of `window` (registered under `windowClass`) that have a row in the label
// tables, then the composite texts of that window. Controls without a row keep their text.
void relabelWindow(QWidget* window, std::string_view windowClass);

QString qs(std::string_view utf8);

}  // namespace quindrell::gui
