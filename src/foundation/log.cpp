/*
 * Formats coloured log lines and writes them to a process-wide FILE pointer that SetOutput can
 * change or clear. Write drops debug and trace entries, formats the rest with FormatLine and
 * flushes after each line.
 */
#include "foundation/log.h"

#include "foundation/text.h"

namespace farm::log {
namespace {

// Only the logger's own sink is process-wide state; it is set once before any entry is
// written (tests may point it elsewhere).
std::FILE* g_output = stdout;

// ANSI colour codes: 31 (red) for panic, fatal and error, 33 (yellow) for warnings, 37 (white) for
// debug and trace, and 36 (cyan) for info.
int Colour(Level level) {
  switch (level) {
    case Level::kPanic:
    case Level::kFatal:
    case Level::kError:
      return 31;
    case Level::kWarn:
      return 33;
    case Level::kDebug:
    case Level::kTrace:
      return 37;
    case Level::kInfo:
      break;
  }
  return 36;
}

std::string_view LevelText(Level level) {
  switch (level) {
    case Level::kPanic:
      return "PANI";
    case Level::kFatal:
      return "FATA";
    case Level::kError:
      return "ERRO";
    case Level::kWarn:
      return "WARN";
    case Level::kInfo:
      return "INFO";
    case Level::kDebug:
      return "DEBU";
    case Level::kTrace:
      return "TRAC";
  }
  return "INFO";
}

// A field value is written bare when it is made only of letters, digits and - . _ / @ ^ +;
// otherwise it is quoted.
bool NeedsQuoting(std::string_view v) {
  // An empty value has no characters to test, so it is written bare as key=.
  for (const char c : v) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '/' || c == '@' || c == '^' ||
                       c == '+';
    if (!plain)
      return true;
  }
  return false;
}

}  // namespace

std::string FormatLine(Level level, Timestamp when, std::string_view message,
                       const Fields& fields) {
  // Only one trailing line feed is removed, so the line carries just its own and no blank line
  // follows.
  if (!message.empty() && message.back() == '\n')
    message.remove_suffix(1);
  const int colour = Colour(level);
  std::string line = fmt::format("\x1b[{}m{}\x1b[0m[{}] {}", colour, LevelText(level),
                                 LocalClockMillis(when), message);
  // Padding counts code points, not bytes. A 10-code-point message gets 34 spaces, then one more
  // space, then each field with its own leading space, in the map's key order.
  const size_t width = CodePointCount(message);
  if (width < 44)
    line.append(44 - width, ' ');
  line += ' ';
  for (const auto& [key, value] : fields) {
    line += fmt::format(" \x1b[{}m{}\x1b[0m={}", colour, key,
                        NeedsQuoting(value) ? Quote(value) : value);
  }
  line += '\n';
  return line;
}

void SetOutput(std::FILE* out) {
  g_output = out;
}

std::FILE* Output() {
  return g_output;
}

void Write(Level level, std::string_view message, const Fields& fields) {
  // Debug and trace entries are dropped before the sink is checked, so they are never formatted.
  if (level == Level::kDebug || level == Level::kTrace)
    return;
  if (g_output == nullptr)
    return;
  const std::string line = FormatLine(level, Now(), message, fields);
  std::fwrite(line.data(), 1, line.size(), g_output);
  std::fflush(g_output);
}

}  // namespace farm::log
