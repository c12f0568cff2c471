// Query results, read by column name. Values arrive in the database's text form and are
// converted on access; NULL reads into std::optional.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/error.h"
#include "foundation/timefmt.h"

struct pg_result;

namespace farm::db {

// Raised while scanning a row (missing column, NULL into a plain value, text that does not
// convert). It never leaves the data-access layer: the Select helpers turn it into an Error.
class ScanError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A NaN or infinite number where a quantity was read: the scan stops, and the error carries
// the sentinel kNonFiniteQuantity so callers can tell it from a failed query.
class NonFiniteValue : public ScanError {
 public:
  using ScanError::ScanError;
};

class Rows;

class Row {
 public:
  Row(const Rows* rows, int index) : rows_(rows), index_(index) {}

  bool Has(std::string_view column) const;
  bool IsNull(std::string_view column) const;

  template <class T>
  T Get(std::string_view column) const;
  template <class T>
  std::optional<T> GetOpt(std::string_view column) const {
    if (IsNull(column))
      return std::nullopt;
    return Get<T>(column);
  }

 private:
  std::string_view Raw(std::string_view column) const;  // throws ScanError on NULL
  const Rows* rows_;
  int index_;
};

template <>
std::string Row::Get<std::string>(std::string_view column) const;
template <>
int64_t Row::Get<int64_t>(std::string_view column) const;
template <>
uint64_t Row::Get<uint64_t>(std::string_view column) const;
template <>
int Row::Get<int>(std::string_view column) const;
template <>
// NaN and the infinities are refused (NonFiniteValue): no quantity is computed with them.
double Row::Get<double>(std::string_view column) const;
template <>
bool Row::Get<bool>(std::string_view column) const;
template <>
Timestamp Row::Get<Timestamp>(std::string_view column) const;

class Rows {
 public:
  Rows() = default;
  explicit Rows(pg_result* result);

  int Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  Row operator[](int i) const { return Row(this, i); }
  int64_t Affected() const { return affected_; }

  int Columns() const { return static_cast<int>(columns_.size()); }
  const std::string& ColumnName(int i) const { return columns_[static_cast<size_t>(i)]; }
  // Column index by name, -1 when the result has no such column.
  int ColumnIndex(std::string_view name) const;
  std::optional<std::string_view> Value(int row, int column) const;  // nullopt for NULL

  class Iterator {
   public:
    Iterator(const Rows* rows, int i) : rows_(rows), i_(i) {}
    Row operator*() const { return Row(rows_, i_); }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator!=(const Iterator& o) const { return i_ != o.i_; }

   private:
    const Rows* rows_;
    int i_;
  };
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size_); }

 private:
  std::shared_ptr<pg_result> result_;
  int size_ = 0;
  int64_t affected_ = 0;
  std::vector<std::string> columns_;
};

// A quantity column of a record's row, 0 when NULL. NaN or an infinity throws NonFiniteValue
// naming the value, table, column and the row's id ("non-finite quantity NaN in
// stock_logs.stock of row 42").
double QuantityOf(const Row& row, std::string_view column, std::string_view table,
                  std::string_view id_column = "id");

// The Error of a failed scan (kNonFiniteQuantity for a NonFiniteValue).
Error ScanFailure(const ScanError& e);

// Scans every row with fn, turning a ScanError into an Error.
template <class T, class Fn>
Result<std::vector<T>> ScanAll(const Rows& rows, Fn&& fn) {
  std::vector<T> out;
  out.reserve(static_cast<size_t>(rows.Size()));
  try {
    for (const Row row : rows)
      out.push_back(fn(row));
  } catch (const ScanError& e) {
    return std::unexpected(ScanFailure(e));
  }
  return out;
}

}  // namespace farm::db
