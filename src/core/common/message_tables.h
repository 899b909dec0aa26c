#pragma once
// The four message tables, compiled in from messages/{es,en,ja,gl}.txt by
// cmake/embed_messages.cmake. Read them through common/catalogue.h.

#include <cstddef>
#include <string_view>

namespace quindrell::common::message_tables {

inline constexpr std::size_t kLanguageCount = 4;
inline constexpr std::size_t kMessageCount = 545;

// kTables[language][n]: message n (1 to kMessageCount) of a language, UTF-8; index 0 and
// numbers missing from a table are empty. Languages: 0 Spanish, 1 English, 2 Japanese, 3 Galician.
extern const std::string_view kTables[kLanguageCount][kMessageCount + 1];

// The program's own messages (messages/own/*.txt), numbered kOwnFirst to kOwnLast: message n of a
// language is kOwnTables[language][n - kOwnFirst + 1]; index 0 and missing numbers are empty.
inline constexpr std::size_t kOwnFirst = 1001;
inline constexpr std::size_t kOwnLast = 1999;
extern const std::string_view kOwnTables[kLanguageCount][kOwnLast - kOwnFirst + 2];

}  // namespace quindrell::common::message_tables
