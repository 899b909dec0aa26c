// libFuzzer target: the update server's answer (network input), parsed as the update check does,
// and what the window makes of a parsed answer.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/common/update_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quindrell;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto answer = common::parseUpdateAnswer(body);
    if (!answer) return 0;
    if (answer->major < 0 || answer->major > 99 || answer->minor < 0 || answer->minor > 99) std::abort();
    (void)answer->newer();
    (void)answer->versionText();
    (void)common::versionText(static_cast<std::uint16_t>(answer->number()));
    return 0;
}
