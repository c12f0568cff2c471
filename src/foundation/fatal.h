// The fatal stop of every program: one dated line on standard error, exit status 1.
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "foundation/timefmt.h"

namespace farm {

// "2006/01/02 15:04:05 <message>\n" in local time.
std::string FatalLine(Timestamp when, std::string_view message);

// Writes the fatal line and ends the process with status 1. Whatever the program already
// wrote to standard output is flushed first; an open transaction is abandoned and the server
// rolls it back when the connection closes.
[[noreturn]] void Fatal(std::string_view message);

template <class... Args>
[[noreturn]] void Fatalf(fmt::format_string<Args...> format, Args&&... args) {
  Fatal(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace farm
