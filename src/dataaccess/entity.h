// Reads and deletes through entity records. An entity record names its table (kTable), says
// whether its deletion is the managed soft delete (kManagedSoftDelete) and scans itself from a
// row (Scan). For managed records every read adds "deleted_at IS NULL" and a delete sets
// deleted_at instead of removing the row; other tables are read and deleted as they are.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "dataaccess/session.h"

namespace farm::db {

template <class T>
concept Entity = requires(const Row& row) {
  { T::kTable } -> std::convertible_to<std::string_view>;
  { T::kManagedSoftDelete } -> std::convertible_to<bool>;
  { T::Scan(row) } -> std::same_as<T>;
};

// " AND deleted_at IS NULL" for managed records, nothing otherwise.
template <Entity T>
std::string LiveCondition() {
  return T::kManagedSoftDelete ? " AND deleted_at IS NULL" : "";
}

// Rows of T matching a condition written with "?" placeholders, ordered by id.
template <Entity T>
Result<std::vector<T>> FindWhere(const Handle& h, std::string_view condition,
                                 const Params& params = {}) {
  return Select<T>(h,
                   fmt::format("SELECT * FROM {} WHERE ({}){} ORDER BY id", T::kTable, condition,
                               LiveCondition<T>()),
                   params);
}

// The row with that primary key, or the not-found error.
template <Entity T>
Result<T> FindByID(const Handle& h, uint64_t id) {
  return First<T>(h,
                  fmt::format("SELECT * FROM {} WHERE id = ?{} ORDER BY id LIMIT 1", T::kTable,
                              LiveCondition<T>()),
                  {id});
}

// Deletes by primary key (sets deleted_at for managed records); no row affected is the
// not-found error.
template <Entity T>
Status DeleteByID(const Handle& h, uint64_t id) {
  const std::string sql =
      T::kManagedSoftDelete
          ? fmt::format("UPDATE {} SET deleted_at = NOW() WHERE id = ? AND deleted_at IS NULL",
                        T::kTable)
          : fmt::format("DELETE FROM {} WHERE id = ?", T::kTable);
  TRY_ASSIGN(int64_t affected, h.Exec(sql, {id}));
  if (affected == 0)
    return std::unexpected(NotFound());
  return Ok();
}

}  // namespace farm::db
