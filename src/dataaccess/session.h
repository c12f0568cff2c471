// The database session and the handles code runs on.
//
// A Session owns one libpq connection. A Handle is a view of it: either the root handle or a
// transaction handle; code written against a Handle runs the same on both. Statements are
// written with "?" placeholders (see placeholders.h) and every value is bound. With a trace
// sink set, every statement is written there with its elapsed time and row count.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "dataaccess/param.h"
#include "dataaccess/rows.h"
#include "foundation/error.h"

struct pg_conn;

namespace farm::db {

using Keywords = std::vector<std::pair<std::string, std::string>>;

class Handle;

class Session {
 public:
  // Connects with libpq keyword/value pairs (no connection string is parsed, so no value can
  // smuggle in another keyword). A failed connection still gives a Session: its statements
  // fail with the connection error.
  static std::unique_ptr<Session> Open(const Keywords& keywords);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool Connected() const;
  // The error of a failed connection (empty message when connected).
  const Error& ConnectError() const { return connect_error_; }

  void SetTrace(std::FILE* sink) { trace_ = sink; }
  // Statements sent on this session so far (for benchmarks and checks).
  uint64_t StatementCount() const { return statements_; }

  Handle Root();

  // Runs one statement on the connection.
  Result<Rows> Run(std::string_view sql, const Params& params);

  // Loads rows into a table with COPY ... FROM STDIN; gives the number of rows copied.
  Result<int64_t> CopyIn(std::string_view table, const std::vector<std::string>& columns,
                         const std::vector<std::vector<std::optional<std::string>>>& rows);

  // Savepoint names for transactions opened inside transactions.
  int NextSavepoint() { return ++savepoints_; }

 private:
  Session() = default;
  pg_conn* conn_ = nullptr;
  Keywords keywords_;  // for the side connection that names whoever holds a lock we wait for
  Error connect_error_;
  std::FILE* trace_ = nullptr;
  int savepoints_ = 0;
  uint64_t statements_ = 0;
};

class Handle {
 public:
  Handle() = default;
  Handle(Session* session, bool in_transaction)
      : session_(session), in_transaction_(in_transaction) {}

  Result<Rows> Query(std::string_view sql, const Params& params = {}) const;
  // Runs a statement and gives the number of rows it affected.
  Result<int64_t> Exec(std::string_view sql, const Params& params = {}) const;

  // Loads rows (their values as text, nullopt for NULL) into table's columns with one COPY.
  // The table and column names must be the program's own literals or checked identifiers.
  Result<int64_t> CopyIn(std::string_view table, const std::vector<std::string>& columns,
                         const std::vector<std::vector<std::optional<std::string>>>& rows) const;

  bool InTransaction() const { return in_transaction_; }
  Session* session() const { return session_; }
  bool Valid() const { return session_ != nullptr; }

 private:
  Session* session_ = nullptr;
  bool in_transaction_ = false;
};

// The distinguished not-found error ("record not found").
Error NotFound();

// Every row scanned with T::Scan(const Row&).
template <class T>
Result<std::vector<T>> Select(const Handle& h, std::string_view sql, const Params& params = {}) {
  TRY_ASSIGN(Rows rows, h.Query(sql, params));
  return ScanAll<T>(rows, [](const Row& r) { return T::Scan(r); });
}

// The first row scanned with T::Scan, or the not-found error.
template <class T>
Result<T> First(const Handle& h, std::string_view sql, const Params& params = {}) {
  TRY_ASSIGN(Rows rows, h.Query(sql, params));
  if (rows.Empty())
    return std::unexpected(NotFound());
  TRY_ASSIGN(auto scanned, ScanAll<T>(rows, [](const Row& r) { return T::Scan(r); }));
  return std::move(scanned.front());
}

// The value of one column of the first row, or the not-found error.
template <class T>
Result<T> Scalar(const Handle& h, std::string_view sql, const Params& params = {}) {
  TRY_ASSIGN(Rows rows, h.Query(sql, params));
  if (rows.Empty())
    return std::unexpected(NotFound());
  try {
    return rows[0].Get<T>(rows.ColumnName(0));
  } catch (const ScanError& e) {
    return std::unexpected(ScanFailure(e));
  }
}

// The error of a COMMIT whose connection was lost before the server answered: the server may
// have committed or not, so the error says that the outcome is unknown (commit_unknown set).
Error CommitOutcomeUnknown(Error lost);

// A lost connection whose COMMIT certainly did not commit: the server had already ended the
// transaction for idling too long (SQLSTATE 25P03) before the COMMIT reached it.
bool EndedBeforeCommit(const Error& lost);

// Runs body(tx) in a transaction: committed when body returns success, rolled back when it
// returns an error or throws. On a handle that is already in a transaction a savepoint is
// used, so the outer transaction keeps the final word. A connection lost during the final
// COMMIT gives an error with commit_unknown set: nothing here can tell whether it committed.
template <class F>
auto Transaction(const Handle& h, F&& body) -> std::invoke_result_t<F, Handle> {
  using R = std::invoke_result_t<F, Handle>;
  std::string begin = "BEGIN";
  std::string commit = "COMMIT";
  std::string rollback = "ROLLBACK";
  if (h.InTransaction()) {
    const std::string name = "farm_sp_" + std::to_string(h.session()->NextSavepoint());
    begin = "SAVEPOINT " + name;
    commit = "RELEASE SAVEPOINT " + name;
    rollback = "ROLLBACK TO SAVEPOINT " + name;
  }
  if (auto r = h.Exec(begin); !r)
    return R(std::unexpect, std::move(r).error());
  const Handle tx(h.session(), true);
  try {
    R result = body(tx);
    if (!result) {
      (void)h.Exec(rollback);
      return result;
    }
    if (auto r = h.Exec(commit); !r) {
      Error e = std::move(r).error();
      if (!h.InTransaction() && e.connection_lost && !EndedBeforeCommit(e))
        return R(std::unexpect, CommitOutcomeUnknown(std::move(e)));
      (void)h.Exec(rollback);
      return R(std::unexpect, std::move(e));
    }
    return result;
  } catch (...) {
    (void)h.Exec(rollback);
    throw;
  }
}

}  // namespace farm::db
