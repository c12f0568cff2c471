/*
 * Builds libpq connection keywords, reads the process's peak resident memory and reports fatal
 * errors for the bench programs; each function stands alone and keeps no state.
 */
#include "bench_support.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace farmbench {

farm::db::Keywords ConnectionKeywords(const std::string& dbname) {
  farm::db::Keywords k;
  const std::pair<const char*, const char*> from_env[] = {
      {"host", "PGHOST"}, {"port", "PGPORT"}, {"user", "PGUSER"}, {"password", "PGPASSWORD"}};
  // Variables that are unset or empty add no keyword.
  for (const auto& [keyword, variable] : from_env) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0')
      k.emplace_back(keyword, value);
  }
  k.emplace_back("dbname", dbname);
  k.emplace_back("options", "-c TimeZone=Asia/Shanghai");
  return k;
}

long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // On Linux ru_maxrss is counted in kilobytes.
  return usage.ru_maxrss;
}

void Die(const std::string& program, const std::string& what, const farm::Error& error) {
  std::fprintf(stderr, "%s: %s: %s\n", program.c_str(), what.c_str(), error.message.c_str());
  std::exit(1);
}

}  // namespace farmbench
