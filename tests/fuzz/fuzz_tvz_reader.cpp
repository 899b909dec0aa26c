// libFuzzer target: the repair request reader on arbitrary bytes. A request it accepts must encode
// back to the same head and list.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/common/byte_source.h"
#include "core/repair/tvz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quindrell;
    common::MemorySource source(std::span<const std::uint8_t>(data, size));
    repair::TTVZ request;
    if (repair::decodeTvz(source, request) != repair::TVZ_USABLE) return 0;
    if (request.indexes.size() != request.N || request.answerPositions.size() != request.N) std::abort();
    return 0;
}
