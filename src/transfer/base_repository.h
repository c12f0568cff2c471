// The generic repository of the transfer service: the few common operations over one entity
// record that the system-transfer path needs, bound to one database handle (the root session
// or a transaction; the same code runs on both).
//
// Not found is the data-access layer's distinguished error (Sentinel::kNotFound); callers test
// it with Is() and treat every other error as a failure. Database errors come back unchanged.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "dataaccess/entity.h"
#include "dataaccess/session.h"
#include "fifo/catalogue.h"
#include "foundation/error.h"
#include "foundation/text.h"
#include "foundation/timefmt.h"

namespace farm::transfer {

// A record that can be inserted: kInsertColumns names every column an insert writes (all but
// id, in table order) and InsertValues() gives their values in that order.
template <class T>
concept Insertable = db::Entity<T> && requires(const T& entity, T& mutable_entity) {
  { T::kInsertColumns.size() } -> std::convertible_to<size_t>;
  { entity.InsertValues() } -> std::same_as<db::Params>;
  mutable_entity.ID = uint64_t{0};
};

// One column of a patch: its name (a literal of the program) and the value to set.
using ColumnValue = std::pair<std::string, db::Param>;

template <db::Entity T>
class BaseRepository {
 public:
  explicit BaseRepository(db::Handle db) : db_(db) {}

  const db::Handle& DB() const { return db_; }
  // The same repository over a transaction handle.
  BaseRepository WithTx(db::Handle tx) const { return BaseRepository(tx); }

  // Inserts one row. Timestamps still zero take the current time first; the generated id is
  // written back into the entity.
  Status CreateOne(T& entity) const requires Insertable<T> {
    std::vector<T*> one{&entity};
    return Insert(one);
  }

  // Inserts all rows in one statement (lists beyond the protocol's parameter limit in as few
  // as it allows); ids are written back in list order.
  Status CreateMany(std::vector<T>& entities) const requires Insertable<T> {
    std::vector<T*> all;
    all.reserve(entities.size());
    for (T& e : entities)
      all.push_back(&e);
    for (size_t from = 0; from < all.size(); from += kRowsPerInsert) {
      const size_t to = std::min(all.size(), from + kRowsPerInsert);
      std::vector<T*> chunk(all.begin() + static_cast<std::ptrdiff_t>(from),
                            all.begin() + static_cast<std::ptrdiff_t>(to));
      TRY(Insert(chunk));
    }
    return Ok();
  }

  // The row with that primary key; the managed soft delete applies.
  Result<T> GetByID(uint64_t id) const { return db::FindByID<T>(db_, id); }

  // Sets the listed columns of the row with that id, and updated_at to the current time when
  // the record has one; live rows only for managed records. No row affected is not found.
  Status PatchOne(uint64_t id, const std::vector<ColumnValue>& columns) const {
    std::vector<std::string> sets;
    db::Params params;
    for (const auto& [column, value] : columns) {
      TRY_ASSIGN(std::string safe, fifo::MustSafeIdentifier(column));
      sets.push_back(safe + " = ?");
      params.push_back(value);
    }
    if constexpr (requires(T t) { t.UpdatedAt; }) {
      sets.emplace_back("updated_at = ?");
      params.emplace_back(Now());
    }
    if (sets.empty())
      return std::unexpected(MakeError("patch without columns"));
    params.emplace_back(id);
    TRY_ASSIGN(const int64_t affected,
               db_.Exec(fmt::format("UPDATE {} SET {} WHERE id = ?{}", T::kTable, Join(sets, ", "),
                                    db::LiveCondition<T>()),
                        params));
    if (affected == 0)
      return std::unexpected(db::NotFound());
    return Ok();
  }

 private:
  // Keeps one statement well below the protocol's 65,535 parameters.
  static constexpr size_t kRowsPerInsert = 1000;

  Status Insert(const std::vector<T*>& rows) const {
    if (rows.empty())
      return Ok();
    const Timestamp now = Now();
    std::vector<std::string> columns(T::kInsertColumns.begin(), T::kInsertColumns.end());
    const std::string placeholders =
        "(" + Join(std::vector<std::string>(columns.size(), "?"), ", ") + ")";
    std::vector<std::string> tuples;
    db::Params params;
    for (T* row : rows) {
      if constexpr (requires { row->Stamp(now); })
        row->Stamp(now);
      for (auto& value : row->InsertValues())
        params.push_back(std::move(value));
      tuples.push_back(placeholders);
    }
    TRY_ASSIGN(const db::Rows inserted,
               db_.Query(fmt::format("INSERT INTO {} ({}) VALUES {} RETURNING id", T::kTable,
                                     Join(columns, ", "), Join(tuples, ", ")),
                         params));
    TRY_ASSIGN(std::vector<uint64_t> ids, db::ScanAll<uint64_t>(inserted, [](const db::Row& r) {
                 return r.Get<uint64_t>("id");
               }));
    if (ids.size() != rows.size()) {
      return std::unexpected(
          Errorf("insert into {} returned {} ids for {} rows", T::kTable, ids.size(), rows.size()));
    }
    // The rows of one VALUES list are inserted in list order and draw their ids from the
    // sequence in that order, so the ascending ids match the list whatever order RETURNING
    // reports them in.
    std::sort(ids.begin(), ids.end());
    for (size_t i = 0; i < rows.size(); ++i)
      rows[i]->ID = ids[i];
    return Ok();
  }

  db::Handle db_;
};

}  // namespace farm::transfer
