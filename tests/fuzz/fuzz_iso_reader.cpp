// libFuzzer target: the ISO 9660 image reader on arbitrary bytes (descriptors, path tables,
// directory records), then every listed file's data read through the foreign-reader interface.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/common/byte_source.h"
#include "core/formats/foreign_reader.h"
#include "core/formats/iso_reader.h"
#include "foreign_fuzz_sink.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quindrell;
    auto source = std::make_shared<common::MemorySource>(std::span<const std::uint8_t>(data, size));
    formats::OpenedReader opened = formats::openIsoReader(source);
    if (!opened.reader) return 0;
    fuzz::walkEntries(*opened.reader, false);
    return 0;
}
