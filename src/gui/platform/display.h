#pragma once
// How names and lists are shown in every window: paths with "/" (archives store "\"), lists whose
// columns fit what they hold, long names shortened in the middle with the whole name as a tooltip.

#include <QString>
#include <string>
#include <string_view>

#include "core/common/catalogue.h"

class QTreeWidget;
class QTreeView;

namespace quindrell::gui {

// Own messages of the windows in general.
namespace dialog_msg {
inline constexpr common::MessageId kExtractFolderTitle{1850};
inline constexpr common::MessageId kOpenTitle{1851};
inline constexpr common::MessageId kSaveTitle{1852};
inline constexpr common::MessageId kOpenArchiveTitle{1853};
inline constexpr common::MessageId kOpenRecoveryTitle{1854};
inline constexpr common::MessageId kFirstPassPhrase{1855};
inline constexpr common::MessageId kSecondPassPhrase{1856};
inline constexpr common::MessageId kFolderTitle{1857};
}  // namespace dialog_msg

// A message of the current language as a QString.
QString dtq(common::MessageId id);

// A path as the user reads it: every "\" shown as "/".
std::string displayPath(std::string_view path);
// The file-name part of a name with "/" separators, as a progress window shows the file it works
// on.
QString fileNamePart(std::string_view name);

// Sizes every column of `list` to the wider of its header and its contents, except `stretch`
// (the one that takes the room left; -1 for none); columns in `elided` shorten long texts in the
// middle and carry the whole text as a tooltip. Call it again after the rows change.
void fitColumns(QTreeWidget* list, int stretch, std::initializer_list<int> elided = {});
// The same for a view on any model: columns sized to their contents, the first one stretching.
// Call it again after a language switch.
void fitColumns(QTreeView* view);

}  // namespace quindrell::gui
