/*
 * Gives each test a PostgreSQL database of its own on the server named by the PG* environment
 * variables. The TestDatabase constructor opens a short-lived admin connection to the maintenance
 * database, drops any stale database with the same generated name, and clones a fresh one from the
 * template named by FARM_TEST_TEMPLATE. The destructor force-drops it the same way. Exec,
 * QueryValue and QueryRows share one lazily opened libpq connection, which is separate from the
 * library sessions that Open creates from the same keywords. DbTest builds the database in SetUp,
 * and TearDown destroys the session before the database.
 */
#include "support/database.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>
#include <libpq-fe.h>

namespace farmtest {
namespace {

// Unset and empty values both throw, with a message that points at the script that starts the
// server.
std::string Env(const char* key) {
  const char* v = std::getenv(key);
  if (v == nullptr || *v == '\0') {
    throw std::runtime_error(fmt::format(
        "{} is not set: database tests run under scripts/test.sh, which starts the server", key));
  }
  return v;
}

// Admin and test connections use the same server settings, time zone and client encoding, so only
// dbname differs between them.
farm::db::Keywords ServerKeywords(const std::string& dbname) {
  return {{"host", Env("PGHOST")},    {"port", Env("PGPORT")},
          {"user", Env("PGUSER")},    {"password", Env("PGPASSWORD")},
          {"dbname", dbname},         {"options", "-c TimeZone=Asia/Shanghai"},
          {"client_encoding", "UTF8"}};
}

// Flattens the map into the parallel null-terminated key and value arrays that PQconnectdbParams
// expects. The c_str pointers stay valid because kw outlives the call. The final 0 keeps dbname
// from being expanded as a connection string.
PGconn* ConnectTo(const farm::db::Keywords& kw) {
  std::vector<const char*> keys;
  std::vector<const char*> values;
  for (const auto& [k, v] : kw) {
    keys.push_back(k.c_str());
    values.push_back(v.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 0);
  if (PQstatus(conn) != CONNECTION_OK) {
    std::string msg = PQerrorMessage(conn);
    // PQconnectdbParams returns an object even on failure, so it is released before throwing. The
    // message is copied first because it belongs to conn.
    PQfinish(conn);
    throw std::runtime_error("test connection failed: " + msg);
  }
  // Discards server notices, such as those from DROP ... IF EXISTS on a missing database, so they
  // don't reach test output.
  PQsetNoticeProcessor(
      conn, [](void*, const char*) {}, nullptr);
  return conn;
}

// Hands back the result only for success statuses. Any other status records a non-fatal gtest
// failure, frees the result and returns nullptr. Callers must check for null and PQclear a
// non-null result.
PGresult* RunChecked(PGconn* conn, std::string_view sql) {
  PGresult* r = PQexec(conn, std::string(sql).c_str());
  const auto st = PQresultStatus(r);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
    ADD_FAILURE() << "SQL failed: " << PQresultErrorMessage(r) << "in: " << sql;
    PQclear(r);
    return nullptr;
  }
  return r;
}

// A connection to the server's maintenance database, for creating and dropping databases.
struct AdminConn {
  AdminConn() : conn(ConnectTo(ServerKeywords("postgres"))) {}
  ~AdminConn() { PQfinish(conn); }
  bool Run(std::string_view sql) const {
    PGresult* r = RunChecked(conn, sql);
    if (r == nullptr)
      return false;
    PQclear(r);
    return true;
  }
  PGconn* conn;
};

// Together with the pid it makes database names distinct between tests of one process and between
// processes running at the same time.
std::atomic<int> g_counter{0};

}  // namespace

TestDatabase::TestDatabase() {
  name_ = fmt::format("t_{}_{}", ::getpid(), g_counter++);
  AdminConn admin;
  // A leftover database from an earlier process with the same pid would make CREATE fail, so it is
  // dropped first.
  admin.Run(fmt::format("DROP DATABASE IF EXISTS {}", name_));
  // A template can only be cloned while no other session is connected to it.
  if (!admin.Run(fmt::format("CREATE DATABASE {} TEMPLATE {} STRATEGY FILE_COPY", name_,
                             Env("FARM_TEST_TEMPLATE")))) {
    throw std::runtime_error("cannot create test database " + name_);
  }
}

// The check connection is closed first. FORCE ends any sessions still on the database, and errors
// are swallowed because a throwing destructor would terminate the run.
TestDatabase::~TestDatabase() {
  if (conn_ != nullptr)
    PQfinish(conn_);
  try {
    AdminConn admin;
    admin.Run(fmt::format("DROP DATABASE IF EXISTS {} WITH (FORCE)", name_));
  } catch (...) {
  }
}

farm::db::Keywords TestDatabase::Keywords() const {
  return ServerKeywords(name_);
}

// A failed connect only records a test failure; the session is still returned.
std::unique_ptr<farm::db::Session> TestDatabase::Open() const {
  auto session = farm::db::Session::Open(Keywords());
  if (!session->Connected()) {
    ADD_FAILURE() << "cannot open session: " << session->ConnectError().message;
  }
  return session;
}

// Opened on first use and cached in the mutable member, so the const query helpers can share it
// until the destructor closes it.
pg_conn* TestDatabase::Connection() const {
  if (conn_ == nullptr)
    conn_ = ConnectTo(Keywords());
  return conn_;
}

void TestDatabase::Exec(std::string_view sql) const {
  if (PGresult* r = RunChecked(Connection(), sql))
    PQclear(r);
}

// Returns "" for a failed query, no rows, no columns or a NULL value alike.
std::string TestDatabase::QueryValue(std::string_view sql) const {
  PGresult* r = RunChecked(Connection(), sql);
  if (r == nullptr)
    return "";
  std::string out;
  if (PQntuples(r) > 0 && PQnfields(r) > 0 && !PQgetisnull(r, 0, 0))
    out = PQgetvalue(r, 0, 0);
  PQclear(r);
  return out;
}

std::string TestDatabase::QueryRows(std::string_view sql) const {
  PGresult* r = RunChecked(Connection(), sql);
  if (r == nullptr)
    return "";
  std::string out;
  // Two rows (1, NULL) and (2, 'x') give "1|NULL\n2|x". A text value "NULL" cannot be told from a
  // real NULL.
  for (int i = 0; i < PQntuples(r); ++i) {
    if (i > 0)
      out += '\n';
    for (int j = 0; j < PQnfields(r); ++j) {
      if (j > 0)
        out += '|';
      out += PQgetisnull(r, i, j) ? "NULL" : PQgetvalue(r, i, j);
    }
  }
  PQclear(r);
  return out;
}

std::map<std::string, std::string> TestDatabase::ToolEnv() const {
  return {{"DB_HOST", Env("PGHOST")},
          {"DB_PORT", Env("PGPORT")},
          {"DB_USER", Env("PGUSER")},
          {"DB_PASSWORD", Env("PGPASSWORD")},
          {"DB_NAME", name_}};
}

void DbTest::SetUp() {
  db_ = std::make_unique<TestDatabase>();
  session_ = db_->Open();
}

// The session is released first so that no connection of its own is still open when the database
// is dropped.
void DbTest::TearDown() {
  session_.reset();
  db_.reset();
}

}  // namespace farmtest
