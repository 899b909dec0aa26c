#pragma once
// What the file selection and search windows hand control back to in the secure-deletion mode
// (selection mode 4): the secure-deletion window implements it once it exists.

#include <string>
#include <vector>

namespace quindrell::gui {

class WipeSelectionTarget {
public:
    virtual ~WipeSelectionTarget() = default;
    // The selection was cancelled (the normal list's count and total are 0 by now): show the
    // window again and clear its busy flag.
    virtual void selectionCancelled() = 0;
    // A search ended with its files in the normal list: show the window, refresh it (ACTUALIZAR),
    // log the search's error lines (the names that were not found or could not be opened) and
    // clear its busy flag.
    virtual void searchFinished(const std::vector<std::string>& errorLines) = 0;
};

// Selection modes (MODO_SELECCION).
inline constexpr unsigned char SELECTION_NORMAL = 1;
inline constexpr unsigned char SELECTION_PROTECTED = 2;
inline constexpr unsigned char SELECTION_INVISIBLE = 3;
inline constexpr unsigned char SELECTION_WIPE = 4;

}  // namespace quindrell::gui
