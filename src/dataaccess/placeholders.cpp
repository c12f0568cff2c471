/*
 * Rewrites SQL written with ? placeholders into numbered $n parameters. It collects the values to
 * bind and, alongside, builds a traced copy with the values written in as literals.
 * BindPlaceholders walks the text once, copying quoted strings and comments untouched, so a ?
 * inside them is not a placeholder.
 */
#include "dataaccess/placeholders.h"

#include <fmt/format.h>

namespace farm::db {
namespace {

// The traced form is NULL, the raw text for unquoted params such as numbers and booleans, or a
// single-quoted literal with its quotes doubled, so O'Neil becomes 'O''Neil'.
std::string Literal(const std::optional<std::string>& v, bool quoted) {
  if (!v)
    return "NULL";
  if (!quoted)
    return *v;
  std::string out = "'";
  for (const char c : *v) {
    if (c == '\'')
      out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

// Array literal of a long list: {1,2,3} or {"a","b"}.
std::string ArrayLiteral(const Param& p) {
  // Text elements are double-quoted with backslash escapes, while bigint elements go bare, so ids
  // 3 and 4 give {3,4}.
  std::string out = "{";
  bool first = true;
  for (const auto& v : p.Values()) {
    if (!first)
      out += ',';
    first = false;
    if (p.ElementType() == Param::ListType::kText) {
      out += '"';
      for (const char c : v.value_or("")) {
        if (c == '"' || c == '\\')
          out += '\\';
        out += c;
      }
      out += '"';
    } else {
      out += v.value_or("NULL");
    }
  }
  out += '}';
  return out;
}

bool IsIdentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

Result<BoundStatement> BindPlaceholders(std::string_view sql, const Params& params) {
  BoundStatement out;
  out.sql.reserve(sql.size() + 16);
  size_t next = 0;
  size_t placeholders = 0;
  size_t i = 0;
  auto copy = [&](std::string_view piece) {
    out.sql.append(piece);
    out.traced.append(piece);
  };
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      // Quoted literal or identifier: copied as it stands. A doubled quote continues it;
      // an E'...' literal also honours backslash escapes.
      const bool backslash = c == '\'' && i > 0 && (sql[i - 1] == 'E' || sql[i - 1] == 'e') &&
                             (i < 2 || !IsIdentChar(sql[i - 2]));
      size_t j = i + 1;
      while (j < sql.size()) {
        if (backslash && sql[j] == '\\') {
          j += 2;
          continue;
        }
        if (sql[j] == c) {
          if (j + 1 < sql.size() && sql[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      // An unterminated quote copies through to the end of the text.
      j = std::min(j + 1, sql.size());
      copy(sql.substr(i, j - i));
      i = j;
      continue;
    }
    if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      size_t j = sql.find('\n', i);
      if (j == std::string_view::npos)
        j = sql.size();
      copy(sql.substr(i, j - i));
      i = j;
      continue;
    }
    if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      size_t j = sql.find("*/", i + 2);
      j = j == std::string_view::npos ? sql.size() : j + 2;
      copy(sql.substr(i, j - i));
      i = j;
      continue;
    }
    if (c != '?') {
      out.sql += c;
      out.traced += c;
      ++i;
      continue;
    }
    ++i;
    ++placeholders;
    // An extra placeholder consumes nothing. The final count check reports the mismatch, so two ?
    // with one param gives "expected 2 arguments, got 1".
    if (next >= params.size())
      continue;  // counted; reported below
    const Param& p = params[next++];
    if (!p.IsList()) {
      out.values.push_back(p.Values().front());
      // Numbers follow the count of values bound so far, so scalars and list elements share one
      // sequence.
      out.sql += fmt::format("${}", out.values.size());
      out.traced += Literal(p.Values().front(), p.Quoted());
      continue;
    }
    // An empty list binds no value and yields IN (NULL), which matches no row.
    if (p.Values().empty()) {
      out.sql += "(NULL)";
      out.traced += "(NULL)";
      continue;
    }
    // A list longer than kMaxExpandedList travels as a single array parameter, unnested in a
    // subquery.
    if (p.Values().size() > kMaxExpandedList) {
      out.values.emplace_back(ArrayLiteral(p));
      const char* type = p.ElementType() == Param::ListType::kText ? "text" : "bigint";
      out.sql += fmt::format("(SELECT unnest(${}::{}[]))", out.values.size(), type);
      out.traced += fmt::format("(SELECT unnest('{}'::{}[]))", ArrayLiteral(p), type);
      continue;
    }
    // Shorter lists get one parameter per element. With params {vector{3,4}, "a"}, "id IN ? AND x
    // = ?" becomes "id IN ($1,$2) AND x = $3" and traces as "id IN (3,4) AND x = 'a'".
    out.sql += '(';
    out.traced += '(';
    bool first = true;
    for (const auto& v : p.Values()) {
      if (!first) {
        out.sql += ',';
        out.traced += ',';
      }
      first = false;
      out.values.push_back(v);
      out.sql += fmt::format("${}", out.values.size());
      out.traced += Literal(v, p.Quoted());
    }
    out.sql += ')';
    out.traced += ')';
  }
  if (placeholders != params.size()) {
    return std::unexpected(
        Errorf("sql: expected {} arguments, got {}", placeholders, params.size()));
  }
  return out;
}

}  // namespace farm::db
