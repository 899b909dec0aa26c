#pragma once
// Byte helpers shared by the QVR layout codecs (not part of their interface): appending and reading
// fixed byte arrays, and comparing a tag in place. Integers go through common/bytes.h.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace quindrell::archive::detail {

template <std::size_t N>
void appendBytes(std::vector<std::uint8_t>& out, const std::array<std::uint8_t, N>& a) {
    out.insert(out.end(), a.begin(), a.end());
}
inline void appendZeros(std::vector<std::uint8_t>& out, std::size_t n) { out.insert(out.end(), n, 0); }
template <std::size_t N>
std::array<std::uint8_t, N> getBytes(const std::uint8_t* p) {
    std::array<std::uint8_t, N> a;
    std::memcpy(a.data(), p, N);
    return a;
}
template <std::size_t N>
bool equalsAt(std::span<const std::uint8_t> bytes, std::size_t at, const std::array<std::uint8_t, N>& tag) {
    return bytes.size() >= at + N && std::memcmp(bytes.data() + at, tag.data(), N) == 0;
}

}  // namespace quindrell::archive::detail
