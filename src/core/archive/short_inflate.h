#pragma once
// A quick path for inflating short zlib streams such as stored names (a few dozen bytes, one block
// with Huffman codes of its own). A general inflater builds decode tables of a fixed, large size
// for every block, which costs several times the decoding of so short a stream; here the tables
// are only as large as the stream's longest code.
//
// The quick path takes only the plain forms and declines everything else: more than one block,
// a stored block, codes that do not fill their code space, codes longer than 10 bits, a stream
// that runs past its input, output that does not fit, a bad check value, an unusual header. The
// caller then inflates the stream with the general inflater, which decides. A stream the quick
// path accepts is a valid zlib stream, and its output is the one every correct inflater gives.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace quindrell::archive {

// Inflates the zlib stream at the start of `in` into `out` (bytes after the stream's check value
// are ignored). Returns the output size, or nothing when the quick path declines the stream.
std::optional<std::size_t> inflateShortZlib(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

}  // namespace quindrell::archive
