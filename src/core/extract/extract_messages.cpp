/*
 * Turns message ids and errno values into text in the current language. systemReason picks an id,
 * ownText looks up its text, and fill puts the values in place of the numbered placeholders.
 */
#include "core/extract/extract_messages.h"

#include <cerrno>
#include <cstring>

#include "core/common/catalogue.h"

namespace quindrell::extract {

std::string fill(std::string_view text, std::initializer_list<std::string_view> values) {
    return fill(text, std::span<const std::string_view>(values.begin(), values.size()));
}

// Works in one pass over text, so a "%1" inside an inserted value is not expanded again. "%2: %1"
// with the values a and b gives "b: a".
std::string fill(std::string_view text, std::span<const std::string_view> values) {
    std::string out;
    out.reserve(text.size() + 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
            const std::size_t k = static_cast<std::size_t>(text[i + 1] - '1');
            if (k < values.size()) {
                out += values[k];
                ++i;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string ownText(common::MessageId id, std::initializer_list<std::string_view> values) {
    return fill(common::DT(id), values);
}

std::string systemReason(int error) {
    switch (error) {
        case EROFS: return ownText(own::ERR_READ_ONLY);
        case EACCES:
        case EPERM: return ownText(own::ERR_PERMISSION);
        case ENOSPC:
        case EDQUOT: return ownText(own::ERR_NO_SPACE);
        case EIO: return ownText(own::ERR_IO);
        case ENAMETOOLONG: return ownText(own::ERR_NAME_TOO_LONG);
        case EFBIG: return ownText(own::ERR_FILE_TOO_LARGE);
        case EBUSY:
        case ETXTBSY: return ownText(own::ERR_IN_USE);
        case EISDIR: return ownText(own::ERR_IS_FOLDER);
        case ENOTDIR: return ownText(own::ERR_NOT_FOLDER);
        // The temporary string from to_string lives until the full expression ends, so the view of
        // it stays valid throughout ownText.
        default: return ownText(own::ERR_OTHER, {std::to_string(error), std::strerror(error)});
    }
}

// EAGAIN counts as in use here, although systemReason words it through its default case.
bool inUseError(int error) { return error == EBUSY || error == ETXTBSY || error == EAGAIN; }

}  // namespace quindrell::extract
