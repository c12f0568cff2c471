/*
 * Formats the single dated line that a fatal stop writes to standard error, and ends the process
 * at once.
 */
#include "foundation/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace farm {

std::string FatalLine(Timestamp when, std::string_view message) {
  std::string line = LocalDateTime(when) + " " + std::string(message);
  if (line.empty() || line.back() != '\n')
    line += '\n';
  return line;
}

void Fatal(std::string_view message) {
  std::fflush(stdout);
  const std::string line = FatalLine(Now(), message);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  // _Exit runs no atexit handlers or destructors, so both streams are flushed by hand before it.
  std::_Exit(1);
}

}  // namespace farm
