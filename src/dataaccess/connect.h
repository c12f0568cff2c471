// Opening the programs' one database session from the settings.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "dataaccess/session.h"
#include "foundation/settings.h"

namespace farm::db {

// The session's time zone: dates the database formats from time-zone-aware columns follow it.
inline constexpr std::string_view kSessionTimeZone = "Asia/Shanghai";

// A program whose session sits idle inside an open transaction (its reader stopped reading the
// statement trace, say) loses the session after this long, and its locks with it. An apply
// never waits on itself between statements for more than seconds, so an honest run does not
// come near it.
inline constexpr std::chrono::seconds kIdleInTransactionTimeout{120};

// The keyword/value connection string: host, user, password, dbname, port, sslmode, the fixed
// TimeZone piece, then sslrootcert, sslcert and sslkey when set. A value that is empty or holds
// a blank, a quote or a backslash is single-quoted with backslash escapes, so it can neither
// add a keyword nor swallow the next piece.
std::string BuildConnectionString(const Settings& settings, std::string_view host,
                                  std::string_view dbname);

// The same pieces as libpq keyword/value pairs. TimeZone, which is no libpq keyword, travels
// as the server option "-c TimeZone=Asia/Shanghai" beside the idle-in-transaction timeout; a
// connect timeout keeps an unreachable server from hanging the program, and the program's
// name is the session's application name.
Keywords ConnectionKeywords(const Settings& settings, std::string_view host,
                            std::string_view dbname);

// Opens the session with the process-wide settings, tracing every statement where the log
// lines go (standard output unless --log-output says otherwise). Never stops the program: a failed
// connection is logged as "Failed to connect to database: %+v" and the session's first statement
// fails.
std::unique_ptr<Session> Connect(std::string_view host, std::string_view dbname);

// What every program does after its flags: a non-blank --db-sslmode replaces the configured SSL
// mode, then Connect with the configured host and database.
std::unique_ptr<Session> ConnectConfigured(std::string_view sslmode_override);

}  // namespace farm::db
