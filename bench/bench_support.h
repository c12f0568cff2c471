// What the bench programs share: connecting from the PG* environment and peak memory.
#pragma once

#include <string>

#include "dataaccess/session.h"
#include "foundation/error.h"

namespace farmbench {

// libpq keywords for dbname with host, port, user and password from PGHOST, PGPORT, PGUSER and
// PGPASSWORD (those that are set), in the time zone the tools' sessions use.
farm::db::Keywords ConnectionKeywords(const std::string& dbname);

// Peak resident memory of this process so far, in KB.
long PeakRssKb();

// "<program>: <what>: <error>" on standard error, exit status 1.
[[noreturn]] void Die(const std::string& program, const std::string& what,
                      const farm::Error& error);

}  // namespace farmbench
