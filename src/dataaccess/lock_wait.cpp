/*
 * Waits on a libpq connection for a statement's results and reports who blocks it while it waits.
 * AwaitResult polls the socket with a timeout reaching to the next notice time. Each timeout calls
 * DescribeBlockers, which asks the server over a separate connection which backends block this
 * one. Once libpq is no longer busy, every pending result is drained and one is kept.
 */
#include "dataaccess/lock_wait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include <fmt/format.h>
#include <libpq-fe.h>

namespace farm::db {

std::string DescribeBlockers(const Keywords& keywords, int pid) {
  std::vector<const char*> keys;
  std::vector<const char*> values;
  // Every keyword except application_name is copied. That one is replaced, so the side connection
  // shows as farm-lock-watch rather than under the program's own name.
  for (const auto& [k, v] : keywords) {
    if (k == "application_name")
      continue;
    keys.push_back(k.c_str());
    values.push_back(v.c_str());
  }
  keys.push_back("application_name");
  values.push_back("farm-lock-watch");
  // PQconnectdbParams reads both arrays up to the null entry, and expand_dbname 0 keeps dbname
  // from being parsed as a connection string.
  keys.push_back(nullptr);
  values.push_back(nullptr);
  PGconn* side = PQconnectdbParams(keys.data(), values.data(), /*expand_dbname=*/0);
  std::string out;
  if (side != nullptr && PQstatus(side) == CONNECTION_OK) {
    const std::string pid_text = std::to_string(pid);
    const char* params[] = {pid_text.c_str()};
    // The pid is bound as text and cast in SQL. Output looks like "pid 17 (relinker); pid 42" when
    // the second blocker has no application name.
    PGresult* r = PQexecParams(side,
                               "SELECT a.pid, COALESCE(a.application_name, '') FROM "
                               "pg_stat_activity a WHERE a.pid = ANY (pg_blocking_pids($1::int)) "
                               "ORDER BY a.pid",
                               1, nullptr, params, nullptr, nullptr, 0);
    if (r != nullptr && PQresultStatus(r) == PGRES_TUPLES_OK) {
      for (int i = 0; i < PQntuples(r); ++i) {
        if (!out.empty())
          out += "; ";
        out += fmt::format("pid {}", PQgetvalue(r, i, 0));
        const std::string app = PQgetvalue(r, i, 1);
        if (!app.empty())
          out += fmt::format(" ({})", app);
      }
    }
    if (r != nullptr)
      PQclear(r);
  }
  if (side != nullptr)
    PQfinish(side);
  return out;
}

pg_result* AwaitResult(pg_conn* conn, const Keywords& keywords) {
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  auto next_notice = started + kLockWaitNotice;
  while (PQisBusy(conn) != 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(next_notice - Clock::now());
    pollfd fd{PQsocket(conn), POLLIN, 0};
    // A negative remaining time clamps to a zero timeout, so an overdue notice fires on the next
    // pass. An invalid socket skips poll.
    const int ready =
        fd.fd < 0
            ? -1
            : poll(&fd, 1,
                   static_cast<int>(std::max<int64_t>(0, static_cast<int64_t>(left.count()))));
    if (ready == 0) {
      const std::string blockers = DescribeBlockers(keywords, PQbackendPID(conn));
      if (!blockers.empty()) {
        const auto waited =
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
        // Flushing standard output first keeps report lines written before the wait ahead of the
        // notice.
        std::fflush(stdout);
        std::fprintf(stderr,
                     "waiting %lld s for a lock held by another session (%s); this run goes on "
                     "when that session commits or rolls back\n",
                     static_cast<long long>(waited), blockers.c_str());
        std::fflush(stderr);
      }
      // Notice times run 5 s, 35 s, 65 s and so on, whether or not anything was printed.
      next_notice += kLockWaitRepeat;
      continue;
    }
    if (ready < 0 && errno == EINTR)
      continue;
    // Readable, or the socket is unusable: consuming input tells libpq either way, and a lost
    // connection turns into an error result below.
    if (PQconsumeInput(conn) == 0)
      break;
  }
  pg_result* last = nullptr;
  while (PGresult* r = PQgetResult(conn)) {
    // Each earlier result is freed when a later one replaces it. A fatal error is the exception:
    // it stays, and whatever follows it is freed.
    if (last != nullptr) {
      // Keep the first error of a statement over any result that follows it.
      if (PQresultStatus(last) == PGRES_FATAL_ERROR) {
        PQclear(r);
        continue;
      }
      PQclear(last);
    }
    last = r;
  }
  return last;
}

}  // namespace farm::db
