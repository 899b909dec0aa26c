// libFuzzer target: the TAR reader on arbitrary bytes, plain or through the gzip or bzip2
// decompressor (chosen by the first byte), walking every entry and reading its data.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/common/byte_source.h"
#include "core/formats/foreign_reader.h"
#include "foreign_fuzz_sink.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quindrell;
    if (size < 1) return 0;
    const formats::ForeignKind kinds[] = {formats::ForeignKind::Tar, formats::ForeignKind::Gzip,
                                          formats::ForeignKind::Bzip2};
    const formats::ForeignKind kind = kinds[data[0] % 3];
    auto source = std::make_shared<common::MemorySource>(std::span<const std::uint8_t>(data + 1, size - 1));
    formats::OpenedReader opened = formats::openForeignReader(kind, source, data[0] >= 128);
    if (!opened.reader) return 0;
    fuzz::walkEntries(*opened.reader, true);
    return 0;
}
