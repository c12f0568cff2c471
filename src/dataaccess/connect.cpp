/*
 * Builds connection settings from the process-wide Settings and opens the session.
 * BuildConnectionString gives one keyword/value text, and ConnectionKeywords gives separate pairs
 * with extra server options. Connect opens a Session from those pairs. ConnectConfigured first
 * writes the --db-sslmode override into the shared settings, so later reads of CurrentSettings see
 * it as well.
 */
#include "dataaccess/connect.h"

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "foundation/log.h"
#include "foundation/text.h"

namespace farm::db {
namespace {

// A value that needs no quoting is returned bare. Otherwise it is wrapped in single quotes with a
// backslash before each quote or backslash, so it's becomes 'it\'s' and an empty value becomes ''.
std::string QuoteValue(std::string_view v) {
  const bool needs_quotes =
      v.empty() || v.find_first_of(" \t\n\r\v\f'\\") != std::string_view::npos;
  if (!needs_quotes)
    return std::string(v);
  std::string out = "'";
  for (const char c : v) {
    if (c == '\'' || c == '\\')
      out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

}  // namespace

std::string BuildConnectionString(const Settings& s, std::string_view host,
                                  std::string_view dbname) {
  std::string out =
      fmt::format("host={} user={} password={} dbname={} port={} sslmode={} TimeZone={}",
                  QuoteValue(host), QuoteValue(s.DBUser), QuoteValue(s.DBPassword),
                  QuoteValue(dbname), s.DBPort, QuoteValue(s.DBSSLMode), kSessionTimeZone);
  if (!s.DBSSLRootCert.empty())
    out += " sslrootcert=" + QuoteValue(s.DBSSLRootCert);
  if (!s.DBSSLCert.empty())
    out += " sslcert=" + QuoteValue(s.DBSSLCert);
  if (!s.DBSSLKey.empty())
    out += " sslkey=" + QuoteValue(s.DBSSLKey);
  return out;
}

Keywords ConnectionKeywords(const Settings& s, std::string_view host, std::string_view dbname) {
  // Unlike BuildConnectionString, values stay raw here, because each keyword keeps its own
  // separate value.
  Keywords k = {
      {"host", std::string(host)},
      {"user", s.DBUser},
      {"password", s.DBPassword},
      {"dbname", std::string(dbname)},
      {"port", std::to_string(s.DBPort)},
      {"sslmode", s.DBSSLMode},
      {"options", fmt::format("-c TimeZone={} -c idle_in_transaction_session_timeout={}s",
                              kSessionTimeZone, kIdleInTransactionTimeout.count())},
  };
  if (!s.DBSSLRootCert.empty())
    k.emplace_back("sslrootcert", s.DBSSLRootCert);
  if (!s.DBSSLCert.empty())
    k.emplace_back("sslcert", s.DBSSLCert);
  if (!s.DBSSLKey.empty())
    k.emplace_back("sslkey", s.DBSSLKey);
  // libpq reads connect_timeout in seconds.
  k.emplace_back("connect_timeout", "10");
  // Other sessions (and the lock-wait notice of a second run) see which program holds a lock.
  k.emplace_back("application_name", program_invocation_short_name);
  k.emplace_back("client_encoding", "UTF8");
  return k;
}

std::unique_ptr<Session> Connect(std::string_view host, std::string_view dbname) {
  auto session = Session::Open(ConnectionKeywords(CurrentSettings(), host, dbname));
  if (!session->Connected()) {
    log::Errorf("Failed to connect to database: {}", session->ConnectError().Detailed());
  }
  session->SetTrace(log::Output());
  return session;
}

std::unique_ptr<Session> ConnectConfigured(std::string_view sslmode_override) {
  // A blank override keeps the configured mode, and " require " is stored trimmed as "require".
  if (!IsBlank(sslmode_override))
    CurrentSettings().DBSSLMode = Trim(sslmode_override);
  return Connect(CurrentSettings().DBHost, CurrentSettings().DBName);
}

}  // namespace farm::db
