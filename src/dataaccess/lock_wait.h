// Waiting for a statement's result, and telling the operator when the wait is another
// session's lock: a run that blocks behind a concurrent apply (or behind a session left idle in
// its transaction) says so on standard error instead of hanging without a word.
#pragma once

#include <chrono>
#include <string>

#include "dataaccess/session.h"

struct pg_conn;
struct pg_result;

namespace farm::db {

// The first notice comes after this long; further ones every kLockWaitRepeat.
inline constexpr std::chrono::seconds kLockWaitNotice{5};
inline constexpr std::chrono::seconds kLockWaitRepeat{30};

// The sessions that block backend `pid` ("pid 4242 (relinker)", "; "-joined), read over a
// short-lived side connection opened with `keywords`; empty when nothing blocks it or the side
// connection cannot be had.
std::string DescribeBlockers(const Keywords& keywords, int pid);

// Waits for every result of the statement sent on conn and returns the last one (NULL only
// when libpq gives none). While the statement is held up by another session's lock, writes
// "waiting <n> s for a lock held by another session (<blockers>); ..." on standard error.
pg_result* AwaitResult(pg_conn* conn, const Keywords& keywords);

}  // namespace farm::db
