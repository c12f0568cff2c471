/*
 * Reads query results that libpq delivers in text form, converting each value by column name only
 * when it is read. A Rows shares ownership of the PGresult and caches its row count, affected
 * count and column names; a Row is just that Rows plus a row index. Every typed Get goes through
 * Raw, which finds the column and refuses NULL, then parses the text. A failure throws ScanError,
 * a non-finite double throws the NonFiniteValue subclass, and ScanFailure turns either into an
 * Error, keeping the kNonFiniteQuantity sentinel for the second.
 */
#include "dataaccess/rows.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <libpq-fe.h>

#include "dataaccess/nonfinite.h"
#include "foundation/text.h"

namespace farm::db {
namespace {

template <class T>
T ParseNumber(std::string_view text, std::string_view column) {
  T value{};
  // from_chars skips no blanks and takes no leading '+'. Requiring ptr to reach the end refuses
  // trailing text, so "12abc" stops at 'a' and throws. A value out of range for T sets ec and
  // throws too.
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) {
    throw ScanError(fmt::format("cannot scan column {}: {} is not a number", column, Quote(text)));
  }
  return value;
}

}  // namespace

// Copies of a Rows share the PGresult, and PQclear runs when the last copy goes. Every Row and
// string_view taken from it stays valid only while some copy lives.
Rows::Rows(pg_result* result) : result_(result, [](pg_result* r) { PQclear(r); }) {
  size_ = PQntuples(result);
  const char* tuples = PQcmdTuples(result);
  // PQcmdTuples gives an empty string for commands without a count, and then the row count stands
  // in. If the text does not parse, affected_ keeps its 0.
  if (tuples != nullptr && *tuples != '\0') {
    std::from_chars(tuples, tuples + std::char_traits<char>::length(tuples), affected_);
  } else {
    affected_ = size_;
  }
  const int n = PQnfields(result);
  columns_.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    columns_.emplace_back(PQfname(result, i));
}

// Each lookup is a linear scan, and every Row access repeats it. With duplicate column names the
// first one wins.
int Rows::ColumnIndex(std::string_view name) const {
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i] == name)
      return static_cast<int>(i);
  }
  return -1;
}

// Nothing checks bounds here: row and column must already be in range.
std::optional<std::string_view> Rows::Value(int row, int column) const {
  if (PQgetisnull(result_.get(), row, column))
    return std::nullopt;
  return std::string_view(PQgetvalue(result_.get(), row, column),
                          static_cast<size_t>(PQgetlength(result_.get(), row, column)));
}

bool Row::Has(std::string_view column) const {
  return rows_->ColumnIndex(column) >= 0;
}

bool Row::IsNull(std::string_view column) const {
  const int idx = rows_->ColumnIndex(column);
  if (idx < 0)
    throw ScanError(fmt::format("result has no column {}", column));
  return !rows_->Value(index_, idx).has_value();
}

std::string_view Row::Raw(std::string_view column) const {
  const int idx = rows_->ColumnIndex(column);
  if (idx < 0)
    throw ScanError(fmt::format("result has no column {}", column));
  auto v = rows_->Value(index_, idx);
  if (!v)
    throw ScanError(fmt::format("cannot scan NULL of column {} into a plain value", column));
  return *v;
}

template <>
std::string Row::Get<std::string>(std::string_view column) const {
  return std::string(Raw(column));
}

template <>
int64_t Row::Get<int64_t>(std::string_view column) const {
  return ParseNumber<int64_t>(Raw(column), column);
}

template <>
uint64_t Row::Get<uint64_t>(std::string_view column) const {
  return ParseNumber<uint64_t>(Raw(column), column);
}

template <>
int Row::Get<int>(std::string_view column) const {
  return ParseNumber<int>(Raw(column), column);
}

template <>
double Row::Get<double>(std::string_view column) const {
  const std::string_view text = Raw(column);
  // from_chars reads "nan" and "inf"/"infinity" in any case, so PostgreSQL's "NaN" and "-Infinity"
  // parse here and are refused below.
  const double value = ParseNumber<double>(text, column);
  // numeric and double precision columns can hold NaN and infinities; no quantity may be
  // computed with one, so it never leaves the data-access layer as a number.
  if (!std::isfinite(value)) {
    throw NonFiniteValue(
        fmt::format("cannot scan column {}: {} is not a finite number", column, Quote(text)));
  }
  return value;
}

double QuantityOf(const Row& row, std::string_view column, std::string_view table,
                  std::string_view id_column) {
  // NULL reads as 0 before any parse. On a non-finite value the error is rebuilt from the raw
  // text, table, column and the row's id, or "?" when the row has no id column or its id is NULL.
  if (row.IsNull(column))
    return 0;
  try {
    return row.Get<double>(column);
  } catch (const NonFiniteValue&) {
    const std::string id = row.Has(id_column) && !row.IsNull(id_column)
                               ? row.Get<std::string>(id_column)
                               : std::string("?");
    throw NonFiniteValue(
        NonFiniteQuantity(row.Get<std::string>(column), table, column, id).message);
  }
}

Error ScanFailure(const ScanError& e) {
  Error out = MakeError(e.what());
  // Testing for the subclass keeps a NonFiniteValue distinguishable after it becomes a plain
  // Error.
  if (dynamic_cast<const NonFiniteValue*>(&e) != nullptr)
    out.sentinel = Sentinel::kNonFiniteQuantity;
  return out;
}

template <>
bool Row::Get<bool>(std::string_view column) const {
  // Only these four spellings are accepted, so "1", "yes" or "T" throw.
  const std::string_view v = Raw(column);
  if (v == "t" || v == "true")
    return true;
  if (v == "f" || v == "false")
    return false;
  throw ScanError(fmt::format("cannot scan column {}: {} is not a boolean", column, Quote(v)));
}

template <>
Timestamp Row::Get<Timestamp>(std::string_view column) const {
  const std::string_view v = Raw(column);
  auto t = ParseSqlTimestamp(v);
  if (!t)
    throw ScanError(fmt::format("cannot scan column {}: {} is not a timestamp", column, Quote(v)));
  return *t;
}

}  // namespace farm::db
