#pragma once
// The sink the foreign-format fuzz targets read entries into: it takes the bytes and forgets them,
// and stops an entry after 4 MiB so that a bomb ends quickly.

#include <cstddef>
#include <cstdint>

#include "formats/foreign_reader.h"

namespace quindrell::fuzz {

struct NullSink final : formats::DataSink {
    std::size_t taken = 0;
    bool write(const std::uint8_t*, std::size_t size) override {
        taken += size;
        return taken <= (4u << 20);
    }
};

}  // namespace quindrell::fuzz
