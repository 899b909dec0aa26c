// libFuzzer target: the ZIP reader on arbitrary bytes: the directory walk with its names (code
// page 437, UTF-8, the Unicode path field), and the data of every other entry inflated and checked.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/common/byte_source.h"
#include "core/formats/zip_reader.h"
#include "foreign_fuzz_sink.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quindrell;
    auto source = std::make_shared<common::MemorySource>(std::span<const std::uint8_t>(data, size));
    formats::OpenedReader opened = formats::openZipReader(source);
    if (!opened.reader) return 0;
    fuzz::walkEntries(*opened.reader, true);
    return 0;
}
