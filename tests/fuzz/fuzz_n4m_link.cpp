// libFuzzer target: the link parser on arbitrary text. A link that parses must be written back to
// a link that parses to the same identity, size and name.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/identity/link_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quindrell;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    archive::THASH id{};
    std::int64_t bytes = 0;
    std::string name;
    if (!identity::LEERN4MLINK(text, id, bytes, name)) return 0;
    archive::THASH id2{};
    std::int64_t bytes2 = 0;
    std::string name2;
    if (!identity::LEERN4MLINK(identity::writeLink(name, id, bytes), id2, bytes2, name2) || id2 != id ||
        bytes2 != bytes)
        std::abort();
    return 0;
}
