// Test databases on the throwaway server that the test command starts. Each test gets a
// database of its own, copied from the template that holds the ERP schema and the FIFO
// catalogue, and dropped afterwards.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "dataaccess/session.h"

struct pg_conn;

namespace farmtest {

class TestDatabase {
 public:
  TestDatabase();
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& Name() const { return name_; }

  // libpq keywords of this database, for sessions of the library under test.
  farm::db::Keywords Keywords() const;
  std::unique_ptr<farm::db::Session> Open() const;

  // Runs SQL text (several statements allowed) on a separate connection; fails the test on
  // an error.
  void Exec(std::string_view sql) const;
  // Runs a query and gives the first column of the first row as text ("" for none or NULL).
  std::string QueryValue(std::string_view sql) const;
  // All rows, columns joined by '|', rows by '\n'.
  std::string QueryRows(std::string_view sql) const;

  // DB_* settings that point a program at this database.
  std::map<std::string, std::string> ToolEnv() const;

 private:
  pg_conn* Connection() const;
  std::string name_;
  mutable pg_conn* conn_ = nullptr;  // kept open for fixtures and checks
};

// A fixture with a fresh database and an open session on it.
class DbTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  farm::db::Handle h() { return session_->Root(); }
  void Sql(std::string_view sql) { db_->Exec(sql); }
  std::string Value(std::string_view sql) { return db_->QueryValue(sql); }
  std::string Rows(std::string_view sql) { return db_->QueryRows(sql); }

  std::unique_ptr<TestDatabase> db_;
  std::unique_ptr<farm::db::Session> session_;
};

}  // namespace farmtest
