#pragma once
// The input of the fuzz targets that read sets of volumes: the bytes of one volume after another,
// separated by a mark, so that the fuzzer shapes each volume apart (a later volume of another set,
// one cut short, one out of its place). Without a mark the whole input is the first volume, and
// the same bytes stand for the volumes after it as well.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive/records.h"
#include "core/common/byte_source.h"
#include "core/extract/qvr_reader.h"

namespace quindrell::fuzz {

inline constexpr std::string_view kVolumeMark = "#VOLUME#";

// At most `most` volumes: the pieces between the marks (a mark after the last one is ignored).
inline std::vector<std::span<const std::uint8_t>> volumesOf(const std::uint8_t* data, std::size_t size,
                                                             std::size_t most) {
    std::vector<std::span<const std::uint8_t>> out;
    const std::uint8_t* at = data;
    const std::uint8_t* const end = data + size;
    while (out.size() + 1 < most) {
        const std::uint8_t* mark = std::search(at, end, kVolumeMark.begin(), kVolumeMark.end());
        if (mark == end) break;
        out.emplace_back(at, mark);
        at = mark + kVolumeMark.size();
    }
    out.emplace_back(at, end);
    return out;
}

// The set's later volumes read after its first (in `session`) as the volume walk reads them: while
// the last volume accepted says that another follows, the next one; a refused one is given back
// and the walk goes on with the one after it. An input without marks reads its bytes `repeats`
// times more. Returns the sources read (their bytes belong to the input).
inline std::vector<std::span<const std::uint8_t>> readLaterVolumes(
    archive::ArchiveSession& session, const std::vector<std::span<const std::uint8_t>>& volumes, std::size_t repeats) {
    std::vector<std::span<const std::uint8_t>> later;
    if (volumes.size() == 1) later.assign(repeats, volumes[0]);
    else later.assign(volumes.begin() + 1, volumes.end());
    std::vector<std::span<const std::uint8_t>> read{volumes[0]};
    bool goesOn = session.QVR.CONTINUA;
    for (std::size_t i = 0; i < later.size() && goesOn; ++i) {
        common::MemorySource source(later[i]);
        const std::int32_t r = extract::readVolume(session, source, "fuzz." + std::to_string(i + 2) + ".qvr");
        if (r == extract::RESULT_NOT_ARCHIVE || r == extract::RESULT_MISSING || r == extract::RESULT_VERSION ||
            r == extract::RESULT_OTHER_SET) {
            --session.NUM_PARTES;
            continue;
        }
        read.push_back(later[i]);
        goesOn = session.MULTI_QVR[static_cast<std::size_t>(session.NUM_PARTES)].CONTINUA;
    }
    return read;
}

}  // namespace quindrell::fuzz
