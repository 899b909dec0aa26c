#pragma once
// What a language switch rewrites, as data that the windows register with.
//
// Control labels: which control of which window shows which message. A window looks up its rows
// by its class name once (controlLabelsFor("Tdescomprimirf")), keeps them, and on every switch
// (a listener of common/catalogue.h) sets each control's text to DT(row.message): a caption or
// text, the title of list column `index`, or item `index` of a drop-down list. The drop-down
// list rows (the archive options window's compression levels) are refilled whole: cleared, the
// items added in index order, the first item selected. Controls without a row keep their design
// text in every language.
//
// Composite texts: captions and labels joined from fixed pieces, the version text and messages;
// a window asks for compositeText(window, control) after each switch. Message constants need no
// table of their own: they are MessageIds read through DT (common/message_ids.h);
// messageConstants() lists them by unit for reference and tests.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/message_ids.h"

namespace quindrell::common {

// Control name of a window's own caption.
inline constexpr std::string_view WINDOW_CAPTION{};

enum class LabelProperty : std::uint8_t {
    Caption,      // caption of a button, label, group, page, menu item or check box, or of the window
    Text,         // text of an edit or memo
    ColumnTitle,  // title of column `index` of a report list
    ListItem,     // item `index` of a drop-down list
};

struct ControlLabel {
    std::string_view window;   // window class, e.g. "Tquindrellf"
    std::string_view control;  // component name; WINDOW_CAPTION for the window itself
    LabelProperty property;
    std::uint8_t index;        // column or item index; 0 otherwise
    std::uint16_t message;
};

std::span<const ControlLabel> controlLabels();
std::vector<ControlLabel> controlLabelsFor(std::string_view window);

struct CompositePiece {
    enum class Kind : std::uint8_t { Fixed, Message, VersionText };
    Kind kind;
    std::string_view fixed;  // Kind::Fixed
    std::uint16_t message;   // Kind::Message
};

struct CompositeText {
    std::string_view window;   // window class, or the unit for a unit constant (COMP_CAPTION)
    std::string_view control;  // component name, WINDOW_CAPTION, or the constant's name
    std::uint8_t pieceCount;
    CompositePiece pieces[4];
};

std::span<const CompositeText> compositeTexts();
// The composite joined in the current language (pieces in order, nothing between them).
std::string buildComposite(const CompositeText& composite);
// The composite of a window's control in the current language; empty when there is none.
std::string compositeText(std::string_view window, std::string_view control);
// QKD_VERSION_TEXTO + " - " + message 232 + ":", the archive window's caption prefix.
std::string COMP_CAPTION();

struct MessageConstant {
    std::string_view unit;
    std::string_view name;
    std::uint16_t message;
};

std::span<const MessageConstant> messageConstants();

}  // namespace quindrell::common
