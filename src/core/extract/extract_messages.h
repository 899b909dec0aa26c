#pragma once
// The extraction's own messages (messages/own/*.txt, 1100 to 1199): log lines and errors that the
// catalogue has no words for. Read them with DT like the catalogue's; "%1", "%2", ... stand for the
// values that fill() puts in, so that each language keeps its own word order.

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "core/common/message_ids.h"

namespace quindrell::extract::own {

// Refusals: "Refused: "%1" (%2)" with one of the reasons below.
inline constexpr common::MessageId REFUSED{1100};
inline constexpr common::MessageId REASON_EMPTY{1101};
inline constexpr common::MessageId REASON_ABSOLUTE{1102};
inline constexpr common::MessageId REASON_NUL{1103};
inline constexpr common::MessageId REASON_EMPTY_COMPONENT{1104};
inline constexpr common::MessageId REASON_PARENT{1106};
inline constexpr common::MessageId REASON_LINK_ON_THE_WAY{1107};
inline constexpr common::MessageId REASON_CONTROL{1108};
inline constexpr common::MessageId REASON_TOO_LONG{1109};
inline constexpr common::MessageId REASON_LINK_AT_TARGET{1110};
inline constexpr common::MessageId REASON_ARCHIVE_ITSELF{1111};
inline constexpr common::MessageId REFUSED_ENTRY_NOT_DECIPHERED{1112};  // %1: entry number
inline constexpr common::MessageId REASON_NO_BLOCKS{1113};
// A target that exists, left as it is (No to the overwrite question where nobody can name
// another file): %1 path.
inline constexpr common::MessageId NOT_REPLACED{1114};

// Sets of volumes and old archives that end early.
inline constexpr common::MessageId INCOMPLETE_IN_SET{1120};  // %1 name, %2 bytes found, %3 size
inline constexpr common::MessageId MISSING_IN_SET{1121};     // %1 files recorded, %2 files found
inline constexpr common::MessageId DAMAGED_VOLUME{1122};     // %1 volume path
inline constexpr common::MessageId NOT_REACHED{1123};        // %1 name (old format)
inline constexpr common::MessageId INCOMPLETE_OLD{1124};     // %1 name, %2 bytes found, %3 size
inline constexpr common::MessageId DAMAGED_STRUCTURE{1125};  // %1 path; the structure's findings follow
inline constexpr common::MessageId LONGER_OLD{1135};         // %1 name, %2 bytes found, %3 size

// The old-format worker's own lines and questions.
inline constexpr common::MessageId OLD_SKIPPING{1126};       // %1 name
inline constexpr common::MessageId OLD_NO_DATA{1127};        // %1 name (error 2)
inline constexpr common::MessageId OLD_BAD_SUM{1128};        // %1 name (error 3)
inline constexpr common::MessageId OLD_BAD_TAG{1129};        // %1 name (error 4)
inline constexpr common::MessageId OLD_EXISTS{1132};         // %1 path
inline constexpr common::MessageId OLD_CANNOT_CREATE{1133};  // %1 path, %2 reason
inline constexpr common::MessageId OLD_NO_SPACE{1134};       // %1 drive ("" here)

// Write and creation failures, with the system's reason.
inline constexpr common::MessageId WRITE_ERROR{1130};        // %1 path, %2 reason
inline constexpr common::MessageId CANNOT_CREATE_BECAUSE{1131};  // %1 reason; follows "The file "path""

// The system's reasons.
inline constexpr common::MessageId ERR_READ_ONLY{1150};
inline constexpr common::MessageId ERR_PERMISSION{1151};
inline constexpr common::MessageId ERR_NO_SPACE{1152};
inline constexpr common::MessageId ERR_IO{1153};
inline constexpr common::MessageId ERR_NAME_TOO_LONG{1154};
inline constexpr common::MessageId ERR_FILE_TOO_LARGE{1155};
inline constexpr common::MessageId ERR_IN_USE{1156};
inline constexpr common::MessageId ERR_IS_FOLDER{1157};
inline constexpr common::MessageId ERR_NOT_FOLDER{1158};
inline constexpr common::MessageId ERR_OTHER{1159};  // %1 error number, %2 the system's text

// The integrity check: what the framing records about the file against the file.
inline constexpr common::MessageId CHECK_HEADER_SIZE{1140};   // %1 real size, %2 recorded
inline constexpr common::MessageId CHECK_TRAILER_SIZE{1141};  // %1 real size, %2 recorded
inline constexpr common::MessageId CHECK_TABLE_BYTE{1142};    // %1 the byte
inline constexpr common::MessageId CHECK_LAST_GOES_ON{1143};  // no volume follows, but the last entry goes on
inline constexpr common::MessageId SET_ORDER{1144};           // %1 a volume, %2 the one read after it, %3 %1 + 1
// How the parts fit together (extract/structure_check.h).
inline constexpr common::MessageId CHECK_BLOCK_COUNTS{1180};    // %1, %2 the header's two block counts
inline constexpr common::MessageId CHECK_FILE_COUNTS{1181};     // %1 files in all, %2 files here
inline constexpr common::MessageId CHECK_HEADER_TRAILER{1182};  // header and trailer differ
inline constexpr common::MessageId CHECK_FILES_HERE{1183};      // %1 entries the header records, %2 in the table
inline constexpr common::MessageId CHECK_ENTRY_FIRST{1184};     // %1 entry, %2 its first block, %3 the right one
inline constexpr common::MessageId CHECK_ENTRY_COUNT{1185};     // %1 entry, %2 its block count, %3 its size's
inline constexpr common::MessageId CHECK_ENTRY_BEYOND{1186};    // %1 entry, %2 blocks of the table
inline constexpr common::MessageId CHECK_ENTRY_FIELDS{1187};    // %1 entry
inline constexpr common::MessageId CHECK_BLOCKS_OWNED{1188};    // %1 blocks the entries hold, %2 blocks
inline constexpr common::MessageId CHECK_TABLE_PLACES{1189};    // %1 file table, %2 block table, %3 data
inline constexpr common::MessageId CHECK_BLOCK_PLACE{1190};     // %1 block, %2 recorded offset, %3 the right one
inline constexpr common::MessageId CHECK_BLOCKS_END{1191};      // %1 end of the blocks, %2 start of the next part
inline constexpr common::MessageId CHECK_BLOCK_SIZE{1192};      // %1 block, %2 its stored size
inline constexpr common::MessageId CHECK_IDENTITY{1193};        // the identity is not the block table's
inline constexpr common::MessageId CHECK_TABLE_COUNT{1194};     // %1 the table's count, %2 the header's
inline constexpr common::MessageId CHECK_TABLE_ROOM{1195};      // %1 the table's count, %2 its bytes
inline constexpr common::MessageId CHECK_ENTRY_NAME{1196};      // %1 entry
inline constexpr common::MessageId CHECK_CHUNK_EMPTY{1197};     // %1 block
inline constexpr common::MessageId CHECK_CHUNK_NOT_EMPTY{1198}; // %1 block, %2 its stored size
inline constexpr common::MessageId CHECK_ANOTHER_VOLUME{1199};  // %1 the byte

// What became of a target the job could not complete.
inline constexpr common::MessageId UNFINISHED{1160};        // %1 path, %2 why (below, or a system reason)
inline constexpr common::MessageId WHY_CANCELLED{1161};
inline constexpr common::MessageId WHY_STOPPED{1162};
inline constexpr common::MessageId CANNOT_NAME{1163};       // %1 system reason
inline constexpr common::MessageId STOPPED_NO_SPACE{1164};  // %1 folder
inline constexpr common::MessageId NOT_STARTED{1165};       // %1 count
inline constexpr common::MessageId SAME_NAME_AGAIN{1166};   // %1 path

// The "-X" destination folder.
inline constexpr common::MessageId FOLDER_IS_LINK{1170};         // %1 folder
inline constexpr common::MessageId FOLDER_CANNOT_BE_MADE{1171};  // %1 folder, %2 reason
inline constexpr common::MessageId FOLDER_NOT_NAMEABLE{1172};    // %1 archive

}  // namespace quindrell::extract::own

namespace quindrell::extract {

// `text` with "%1" ... "%9" replaced by the values in order (a placeholder without a value stays).
std::string fill(std::string_view text, std::initializer_list<std::string_view> values);
std::string fill(std::string_view text, std::span<const std::string_view> values);
// The own message `id` of the current language, filled in.
std::string ownText(common::MessageId id, std::initializer_list<std::string_view> values = {});

// Why an operation failed, from its errno, in the current language.
std::string systemReason(int error);
// True for the errors whose meaning is "the file is in use by another program".
bool inUseError(int error);

}  // namespace quindrell::extract
