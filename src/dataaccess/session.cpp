/*
 * Runs statements over one libpq connection. Open connects from keyword/value arrays; on failure
 * it keeps the error in connect_error_ and leaves conn_ null, so Run and CopyIn return that error
 * without calling libpq. Run binds the "?" placeholders, sends the statement with text parameters,
 * waits through AwaitResult and wraps a successful PGresult in Rows. CopyIn streams rows in COPY
 * text format in chunks of about one MiB. Both count and time each statement and write a line to
 * the trace sink; FromFailedResult turns libpq diagnostics into an Error.
 */
#include "dataaccess/session.h"

#include <chrono>

#include <fmt/format.h>
#include <libpq-fe.h>

#include "dataaccess/lock_wait.h"
#include "dataaccess/placeholders.h"
#include "foundation/text.h"

namespace farm::db {
namespace {

// PQconnectdbParams gives a null connection only when libpq cannot allocate one, hence the fixed
// text.
std::string TrimmedConnectionMessage(PGconn* conn) {
  return Trim(conn != nullptr ? PQerrorMessage(conn) : "out of memory");
}

// SQLSTATE classes of a connection that is gone: 08 (connection exception) and 57P (the server
// is shutting the session down).
bool ConnectionGoneState(std::string_view sqlstate) {
  return sqlstate.starts_with("08") || sqlstate.starts_with("57P");
}

// result may be null when sending failed or no result came back; the message then comes from the
// connection.
Error FromFailedResult(PGresult* result, PGconn* conn) {
  Error e;
  const char* sqlstate = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  const char* severity =
      result != nullptr ? PQresultErrorField(result, PG_DIAG_SEVERITY_NONLOCALIZED) : nullptr;
  const char* primary =
      result != nullptr ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  if (primary == nullptr) {
    e.message = result != nullptr ? Trim(PQresultErrorMessage(result)) : "";
    if (e.message.empty())
      e.message = TrimmedConnectionMessage(conn);
  } else {
    // For example "ERROR: duplicate key value violates unique constraint ... (SQLSTATE 23505)".
    e.message = fmt::format("{}: {} (SQLSTATE {})", severity != nullptr ? severity : "ERROR",
                            primary, sqlstate != nullptr ? sqlstate : "");
  }
  if (sqlstate != nullptr) {
    e.sqlstate = sqlstate;
    const std::string_view code = sqlstate;
    // 23505 is unique_violation and 23503 is foreign_key_violation; any other code is kOther.
    e.db_kind = code == "23505"   ? DbErrorKind::kUniqueViolation
                : code == "23503" ? DbErrorKind::kForeignKeyViolation
                                  : DbErrorKind::kOther;
  }
  const bool gone = conn == nullptr || PQstatus(conn) == CONNECTION_BAD ||
                    (sqlstate != nullptr && ConnectionGoneState(sqlstate));
  if (gone) {
    // libpq explains a lost connection over several lines; the first one says what happened.
    const std::string first_line = Trim(e.message.substr(0, e.message.find('\n')));
    e.message = "connection to the database lost: " + first_line;
    e.connection_lost = true;
  }
  return e;
}

}  // namespace

// The keys and values arrays point into keywords, which outlives the PQconnectdbParams call. A
// copy is kept in keywords_ for AwaitResult.
std::unique_ptr<Session> Session::Open(const Keywords& keywords) {
  std::unique_ptr<Session> session(new Session());
  session->keywords_ = keywords;
  std::vector<const char*> keys;
  std::vector<const char*> values;
  for (const auto& [k, v] : keywords) {
    keys.push_back(k.c_str());
    values.push_back(v.c_str());
  }
  // libpq reads the pairs until the first null key, so both arrays end with nullptr.
  keys.push_back(nullptr);
  values.push_back(nullptr);
  session->conn_ = PQconnectdbParams(keys.data(), values.data(), /*expand_dbname=*/0);
  // Even a failed connection is usually a non-null PGconn, and it must be finished to free it.
  if (session->conn_ == nullptr || PQstatus(session->conn_) != CONNECTION_OK) {
    session->connect_error_ = MakeError(TrimmedConnectionMessage(session->conn_));
    if (session->conn_ != nullptr) {
      PQfinish(session->conn_);
      session->conn_ = nullptr;
    }
  }
  return session;
}

Session::~Session() {
  if (conn_ != nullptr)
    PQfinish(conn_);
}

bool Session::Connected() const {
  return conn_ != nullptr;
}

Handle Session::Root() {
  return Handle(this, false);
}

Result<Rows> Session::Run(std::string_view sql, const Params& params) {
  // Binding comes before the connection check, so a placeholder/parameter mismatch is reported
  // even on a dead session.
  TRY_ASSIGN(BoundStatement stmt, BindPlaceholders(sql, params));
  if (conn_ == nullptr) {
    return std::unexpected(connect_error_.message.empty() ? MakeError("no database connection")
                                                          : connect_error_);
  }
  std::vector<const char*> values;
  values.reserve(stmt.values.size());
  for (const auto& v : stmt.values)
    values.push_back(v ? v->c_str() : nullptr);
  // The statement is counted even if sending it fails.
  ++statements_;
  const auto started = std::chrono::steady_clock::now();
  PGresult* result = nullptr;
  // Null types, lengths and formats let the server infer parameter types from text values.
  if (PQsendQueryParams(conn_, stmt.sql.c_str(), static_cast<int>(values.size()), nullptr,
                        values.data(), nullptr, nullptr, /*resultFormat=*/0) == 1) {
    result = AwaitResult(conn_, keywords_);
  }
  const double elapsed_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  // A missing result is treated as a fatal error. Any status other than these two, such as a COPY
  // started through Run, fails here too.
  const ExecStatusType status = result != nullptr ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    Error e = FromFailedResult(result, conn_);
    if (result != nullptr)
      PQclear(result);
    if (trace_ != nullptr) {
      fmt::print(trace_, "[{:.3f}ms] [rows:0] {} -- {}\n", elapsed_ms, stmt.traced, e.message);
    }
    return std::unexpected(std::move(e));
  }
  // From here the Rows owns result and clears it.
  Rows rows(result);
  if (trace_ != nullptr) {
    fmt::print(trace_, "[{:.3f}ms] [rows:{}] {}\n", elapsed_ms, rows.Affected(), stmt.traced);
  }
  return rows;
}

namespace {

// One row in COPY's text format: tab-separated, \N for NULL, backslash escapes.
void AppendCopyRow(std::string& out, const std::vector<std::optional<std::string>>& row) {
  // For example, a value a<TAB>b is written as "a\tb". A NULL becomes \N, and columns are
  // separated by real tabs.
  for (size_t i = 0; i < row.size(); ++i) {
    if (i > 0)
      out += '\t';
    if (!row[i]) {
      out += "\\N";
      continue;
    }
    for (const char c : *row[i]) {
      switch (c) {
        case '\\':
          out += "\\\\";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        default:
          out += c;
      }
    }
  }
  out += '\n';
}

}  // namespace

Result<int64_t> Session::CopyIn(std::string_view table, const std::vector<std::string>& columns,
                                const std::vector<std::vector<std::optional<std::string>>>& rows) {
  if (conn_ == nullptr) {
    return std::unexpected(connect_error_.message.empty() ? MakeError("no database connection")
                                                          : connect_error_);
  }
  // table and columns go into the SQL verbatim; they are not quoted or bound.
  const std::string sql = fmt::format("COPY {} ({}) FROM STDIN", table, Join(columns, ", "));
  ++statements_;
  const auto started = std::chrono::steady_clock::now();
  PGresult* begin = PQexec(conn_, sql.c_str());
  // The server answers a COPY FROM STDIN with PGRES_COPY_IN once it is ready for data.
  if (begin == nullptr || PQresultStatus(begin) != PGRES_COPY_IN) {
    Error e = FromFailedResult(begin, conn_);
    if (begin != nullptr)
      PQclear(begin);
    return std::unexpected(std::move(e));
  }
  PQclear(begin);
  std::string chunk;
  bool sent = true;
  for (const auto& row : rows) {
    AppendCopyRow(chunk, row);
    // The chunk is flushed at 1 << 20 = 1,048,576 bytes. The check runs after a row is appended,
    // so one send can exceed that by up to a row.
    if (chunk.size() >= (1 << 20)) {
      sent = PQputCopyData(conn_, chunk.data(), static_cast<int>(chunk.size())) == 1;
      chunk.clear();
      if (!sent)
        break;
    }
  }
  if (sent && !chunk.empty()) {
    sent = PQputCopyData(conn_, chunk.data(), static_cast<int>(chunk.size())) == 1;
  }
  // Giving PQputCopyEnd an error text makes the server abort the COPY instead of committing a
  // partial load.
  PQputCopyEnd(conn_, sent ? nullptr : "client failed to send the rows");
  PGresult* result = PQgetResult(conn_);
  const ExecStatusType status = result != nullptr ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  Result<int64_t> out = 0;
  if (status != PGRES_COMMAND_OK) {
    out = std::unexpected(FromFailedResult(result, conn_));
  } else {
    // Rows takes ownership, so result is nulled to avoid clearing it twice; Affected reads the
    // count of the "COPY n" tag.
    Rows done(result);
    result = nullptr;
    out = done.Affected();
  }
  if (result != nullptr)
    PQclear(result);
  // Further results are drained until libpq returns null, leaving the connection ready for the
  // next command.
  while (PGresult* extra = PQgetResult(conn_))
    PQclear(extra);
  const double elapsed_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  if (trace_ != nullptr) {
    fmt::print(trace_, "[{:.3f}ms] [rows:{}] {}{}\n", elapsed_ms, out ? *out : 0, sql,
               out ? "" : " -- " + out.error().message);
  }
  return out;
}

Result<int64_t> Handle::CopyIn(
    std::string_view table, const std::vector<std::string>& columns,
    const std::vector<std::vector<std::optional<std::string>>>& rows) const {
  // A default-constructed handle has no session; it gets the kInvalidDb sentinel instead of a
  // crash.
  if (session_ == nullptr)
    return std::unexpected(SentinelError(Sentinel::kInvalidDb));
  return session_->CopyIn(table, columns, rows);
}

Result<Rows> Handle::Query(std::string_view sql, const Params& params) const {
  if (session_ == nullptr)
    return std::unexpected(SentinelError(Sentinel::kInvalidDb));
  return session_->Run(sql, params);
}

Result<int64_t> Handle::Exec(std::string_view sql, const Params& params) const {
  // The count is PQcmdTuples, or the row count for commands without one.
  TRY_ASSIGN(Rows rows, Query(sql, params));
  return rows.Affected();
}

Error CommitOutcomeUnknown(Error lost) {
  // connection_lost and sqlstate stay as they were, so callers can still inspect the original
  // failure.
  lost.commit_unknown = true;
  lost.message =
      "the connection was lost while the transaction committed, so whether its "
      "changes were committed is unknown (" +
      lost.message + ")";
  return lost;
}

bool EndedBeforeCommit(const Error& lost) {
  // 25P03 is idle_in_transaction_session_timeout: the server ended the transaction itself.
  return lost.sqlstate == "25P03";
}

Error NotFound() {
  return SentinelError(Sentinel::kNotFound);
}

}  // namespace farm::db
