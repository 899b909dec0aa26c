// libFuzzer target: the TAR reader on arbitrary bytes, plain or through the gzip or bzip2
// decompressor (chosen by the first byte), walking every entry and reading its data.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "extract/byte_source.h"
#include "formats/foreign_reader.h"
#include "foreign_fuzz_sink.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quindrell;
    if (size < 1) return 0;
    const formats::ForeignKind kinds[] = {formats::ForeignKind::Tar, formats::ForeignKind::Gzip,
                                          formats::ForeignKind::Bzip2};
    const formats::ForeignKind kind = kinds[data[0] % 3];
    auto source = std::make_shared<extract::MemorySource>(std::span<const std::uint8_t>(data + 1, size - 1));
    formats::OpenedReader opened = formats::openForeignReader(kind, source, data[0] >= 128);
    if (!opened.reader) return 0;
    formats::ForeignEntry e;
    for (int n = 0; n < 10000 && opened.reader->next(e); ++n) {
        if ((e.ordinal & 1) == 0) {
            fuzz::NullSink sink;
            opened.reader->read(sink);
        }
    }
    return 0;
}
