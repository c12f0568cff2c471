// The process-wide structured logger: coloured text lines on standard output, information
// level and above (debug and trace entries are dropped).
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "foundation/timefmt.h"

namespace farm::log {

enum class Level { kPanic, kFatal, kError, kWarn, kInfo, kDebug, kTrace };

using Fields = std::map<std::string, std::string>;

// One entry as a line, colour escapes included, ending in a line feed:
// ESC[<colour>m LEVL ESC[0m [15:04:05.000] <message padded to 44> { ESC[<colour>m key ESC[0m=value}
std::string FormatLine(Level level, Timestamp when, std::string_view message,
                       const Fields& fields = {});

// Where the lines go: standard output unless the program sends them elsewhere; nullptr drops
// them. The statement trace follows the same destination.
void SetOutput(std::FILE* out);
std::FILE* Output();

void Write(Level level, std::string_view message, const Fields& fields = {});

inline void Info(std::string_view message, const Fields& fields = {}) {
  Write(Level::kInfo, message, fields);
}
inline void Warn(std::string_view message, const Fields& fields = {}) {
  Write(Level::kWarn, message, fields);
}
inline void Error(std::string_view message, const Fields& fields = {}) {
  Write(Level::kError, message, fields);
}
inline void Debug(std::string_view message, const Fields& fields = {}) {
  Write(Level::kDebug, message, fields);
}

template <class... Args>
void Infof(fmt::format_string<Args...> format, Args&&... args) {
  Info(fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void Warnf(fmt::format_string<Args...> format, Args&&... args) {
  Warn(fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void Errorf(fmt::format_string<Args...> format, Args&&... args) {
  Error(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace farm::log
