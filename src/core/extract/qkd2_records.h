#pragma once
// The data area of an old QKD2 archive, record by record, read the one way that both its
// extraction and its integrity check read it, so that the check finds damaged whatever the
// extraction cannot give whole:
// - "BLD": a block (word length L, dword sum S, L bytes); any other tag but "FDA" and "EOF" is
//   error 4 and is read as a block all the same; a length or data that the file does not hold
//   whole is error 2 (the bytes that are there are given); a sum that differs is error 3;
// - "FDA": the end of the current file's data; the record after it begins the next file's, and
//   an end beyond the directory's last file ends the reading;
// - "EOF", the end of the file, or more blocks read than the directory's block total end it.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/common/byte_source.h"

namespace quindrell::extract {

class Qkd2Records {
public:
    enum class Kind { Block, FileEnd, End };
    struct Record {
        Kind kind = Kind::End;
        bool badTag = false;   // error 4
        bool missing = false;  // error 2
        bool badSum = false;   // error 3
        std::span<const std::uint8_t> data;  // Block: the bytes read (valid until the next record)
    };

    // Starts at `start` (just after "SDT") with the first of `files` files of the directory.
    Qkd2Records(common::ByteSource& source, std::uint64_t start, std::size_t files, std::uint32_t blocksTotal);

    Record next();
    std::size_t file() const { return file_; }        // directory index of the current file
    std::uint64_t position() const { return pos_; }   // after the last record read

    // The most blocks a data area of `bytes` bytes can hold (each record takes at least 9 bytes).
    static std::uint32_t mostBlocks(std::uint64_t bytes);

private:
    common::ByteSource& src_;
    std::uint64_t pos_;
    std::size_t files_;
    std::uint32_t blocksTotal_;
    std::size_t file_ = 0;
    std::uint32_t blocksRead_ = 0;
    bool ended_ = false;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace quindrell::extract
