// libFuzzer target: the picture readers (BMP and JPEG, by content) and the code-picture decoder on
// arbitrary bytes. A picture that decodes as a code picture must draw back to one that decodes the
// same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "core/identity/code_picture.h"
#include "core/identity/picture_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quindrell;
    const auto image = identity::decodePicture(std::span<const std::uint8_t>(data, size));
    if (!image) return 0;
    archive::THASH id{};
    std::int64_t bytes = 0;
    std::u16string name;
    if (!identity::LEERN4MCOD(*image, id, bytes, name)) return 0;
    const std::u16string stored = name.substr(0, name.size() - 4);  // without ".qvr"
    archive::THASH id2{};
    std::int64_t bytes2 = 0;
    std::u16string name2;
    if (!identity::LEERN4MCOD(identity::drawCodePicture(id, bytes, stored), id2, bytes2, name2) || id2 != id ||
        bytes2 != bytes || name2 != name)
        std::abort();
    return 0;
}
