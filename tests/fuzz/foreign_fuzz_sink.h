#pragma once
// What the foreign-format fuzz targets share: a sink that takes the bytes and forgets them (it stops
// an entry after 4 MiB so that a bomb ends quickly), and the walk over an opened reader's entries.

#include <cstddef>
#include <cstdint>

#include "core/formats/foreign_reader.h"

namespace quindrell::fuzz {

struct NullSink final : formats::DataSink {
    std::size_t taken = 0;
    bool write(const std::uint8_t*, std::size_t size) override {
        taken += size;
        return taken <= (4u << 20);
    }
};

// Walks up to 10,000 entries, reading the data of each, or of every other one so that skipping
// unread data is exercised too.
inline void walkEntries(formats::ForeignReader& reader, bool everyOther) {
    formats::ForeignEntry e;
    for (int n = 0; n < 10000 && reader.next(e); ++n) {
        if (everyOther && (e.ordinal & 1) != 0) continue;
        NullSink sink;
        reader.read(sink);
    }
}

}  // namespace quindrell::fuzz
