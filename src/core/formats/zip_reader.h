#pragma once
// The ZIP reader behind the foreign-reader interface over a ByteSource (a file, or bytes in
// memory). minizip's unzip functions walk the central directory; each entry's sizes and offset are
// read from its own record with the values of its Zip64 extra field (the installed minizip does not
// apply them), and its data are read, inflated and checked here: never more than the recorded
// size, data that end before it are short, a CRC mismatch or a read error is damage, a local
// header that names the entry otherwise is reported to the sink. Each entry is found again by its
// place in the central directory (so entries of the same name are all read), enciphered entries
// are not read, and names are decoded as UTF-8 when the entry says so (flag bit 11, or the Unicode
// path extra field whose check value matches the stored name) or when an archive written on Unix
// holds well-formed UTF-8 bytes (as the Unix zip tools store names), else as code page 437.

#include <memory>
#include <string>
#include <string_view>

#include "core/formats/foreign_reader.h"

namespace quindrell::formats {

// Opens the directory; NotRecognized when no ZIP directory is found, NoGlobalInfo when its head
// cannot be read.
OpenedReader openZipReader(std::shared_ptr<common::ByteSource> source);

// A name stored in code page 437, as UTF-8.
std::string cp437ToUtf8(std::string_view bytes);

}  // namespace quindrell::formats
