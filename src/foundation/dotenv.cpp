/*
 * Turns the text of a dotenv file into a map from key to value, one line at a time. ParseDotenv
 * trims each line, skips blank and comment lines, drops an "export " prefix, splits at the first
 * '=', checks the key with ValidKey and hands the rest to ParseValue, which handles the
 * single-quoted, double-quoted and unquoted forms. The first bad line stops the whole parse. Its
 * error carries the line number and may name the key, but never the value.
 */
#include "foundation/dotenv.h"

#include <fmt/format.h>

#include "foundation/text.h"

namespace farm {
namespace {

// A key must start with a letter or underscore. Later characters may also be digits, dots or
// hyphens, so "A.b-1" passes while "1A" and "-x" fail.
bool ValidKey(std::string_view key) {
  if (key.empty())
    return false;
  for (size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    if (!(letter || (i > 0 && (digit || c == '.' || c == '-'))))
      return false;
  }
  return true;
}

// After a closing quote only blanks and a comment may follow.
bool OnlyCommentLeft(std::string_view rest) {
  rest = TrimView(rest);
  return rest.empty() || rest.front() == '#';
}

std::expected<std::string, std::string> ParseValue(std::string_view raw) {
  raw = TrimView(raw);
  if (raw.empty())
    return std::string();
  if (raw.front() == '\'') {
    // Single quotes have no escapes: the first quote after the opening one closes the value. So
    // 'it\'s' closes after the backslash and then fails on the trailing s'.
    const size_t close = raw.find('\'', 1);
    if (close == std::string_view::npos)
      return std::unexpected("the single quote is not closed");
    if (!OnlyCommentLeft(raw.substr(close + 1)))
      return std::unexpected("text after the closing quote");
    return std::string(raw.substr(1, close - 1));
  }
  if (raw.front() == '"') {
    std::string out;
    for (size_t i = 1; i < raw.size(); ++i) {
      const char c = raw[i];
      if (c == '"') {
        if (!OnlyCommentLeft(raw.substr(i + 1)))
          return std::unexpected("text after the closing quote");
        return out;
      }
      // A backslash takes the next character. n, r and t become control characters, and anything
      // else, including a quote or another backslash, is kept as written. A backslash in the last
      // position is kept literally, and the value then fails as not closed.
      if (c == '\\' && i + 1 < raw.size()) {
        const char n = raw[++i];
        switch (n) {
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          default:
            out += n;
        }
        continue;
      }
      out += c;
    }
    return std::unexpected("the double quote is not closed");
  }
  // Unquoted: a '#' preceded by white space starts a comment.
  for (size_t i = 1; i < raw.size(); ++i) {
    // The scan starts at index 1, so a '#' always has a character before it. "a#b" keeps its '#',
    // while "a #b" yields "a".
    if (raw[i] == '#' && (raw[i - 1] == ' ' || raw[i - 1] == '\t')) {
      return Trim(raw.substr(0, i));
    }
  }
  // The value was trimmed first, so both KEY=#note and KEY= #note give an empty value.
  if (raw.front() == '#')
    return std::string();
  return std::string(raw);
}

}  // namespace

std::expected<std::map<std::string, std::string>, std::string> ParseDotenv(
    std::string_view content) {
  if (content.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(
        "line 1: the file starts with a byte-order mark (save it as UTF-8 without one)");
  }
  std::map<std::string, std::string> entries;
  int number = 0;
  for (const std::string& raw_line : Split(content, "\n")) {
    ++number;
    auto fail = [&](std::string_view reason) {
      return std::unexpected(fmt::format("line {}: {}", number, reason));
    };
    std::string_view line = TrimView(raw_line);
    if (line.empty() || line.front() == '#')
      continue;
    if (line.starts_with("export "))
      line = TrimView(line.substr(7));
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos)
      return fail("no \"=\" between a key and its value");
    const std::string key = Trim(line.substr(0, eq));
    if (!ValidKey(key))
      return fail(fmt::format("{} is not a valid key", Quote(key)));
    auto value = ParseValue(line.substr(eq + 1));
    if (!value)
      return fail(fmt::format("the value of {}: {}", key, value.error()));
    // A repeated key takes the value from its later line.
    entries[key] = std::move(*value);
  }
  return entries;
}

}  // namespace farm
