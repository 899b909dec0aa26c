// libFuzzer target: the .n4m recovery-file reader on arbitrary bytes.

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/common/byte_source.h"
#include "core/identity/n4m_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quindrell;
    common::MemorySource source(std::span<const std::uint8_t>(data, size));
    (void)identity::readN4M(source);
    return 0;
}
