// Reader of `.env` files in the common dotenv form:
//   KEY=value            unquoted; a blank followed by '#' starts a comment; trimmed
//   export KEY=value     the "export " prefix is ignored
//   KEY="a \"b\"\n"      double quotes: \n \r \t \" \\ escapes
//   KEY='literal'        single quotes: taken as written
//   # comment            whole-line comments and blank lines are skipped
// No variable expansion. A line that is none of these, or a byte-order mark at the start, makes
// the whole file unreadable.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace farm {

// Entries in file order of appearance; a later entry with the same key wins. A parse error
// says where and what: "line 3: no "=" between a key and its value". Values never appear in
// it, since they may be secrets.
std::expected<std::map<std::string, std::string>, std::string> ParseDotenv(
    std::string_view content);

}  // namespace farm
