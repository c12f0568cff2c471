/*
 * Reports how far a counted job has got on standard error. Advance counts items and writes only
 * when the mode, the time since start and whether stderr is a terminal allow it. Finish writes one
 * closing line if any line was written, and the destructor calls Finish.
 */
#include "foundation/progress.h"

#include <unistd.h>

#include <fmt/format.h>

namespace farm {
namespace {

// Uses whole seconds only: 75 s gives "1:15" and 3725 s gives "1:02:05".
std::string Clock(std::chrono::steady_clock::duration d) {
  const auto total = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  if (total >= 3600)
    return fmt::format("{}:{:02}:{:02}", total / 3600, total / 60 % 60, total % 60);
  return fmt::format("{}:{:02}", total / 60, total % 60);
}

}  // namespace

Progress::Mode Progress::ModeOf(const std::string& word) {
  if (word == "always")
    return Mode::kAlways;
  if (word == "never")
    return Mode::kNever;
  return Mode::kAuto;
}

Progress::Progress(std::string what, int64_t total, Mode mode)
    : what_(std::move(what)),
      total_(total),
      mode_(mode),
      terminal_(::isatty(::fileno(stderr)) == 1),
      started_(std::chrono::steady_clock::now()),
      last_(started_) {}

Progress::~Progress() {
  Finish();
}

std::string Progress::Line(const std::string& what, int64_t done, int64_t total,
                           std::chrono::steady_clock::duration elapsed) {
  // Integer percent; a total of 0 or less reads as 100%.
  const int64_t percent = total > 0 ? done * 100 / total : 100;
  std::string line =
      fmt::format("{}: {}/{} ({}%), {} elapsed", what, done, total, percent, Clock(elapsed));
  if (done > 0 && done < total) {
    // Linear estimate from the rate so far: 12 of 300 done in 3 s leaves 3 × 288 / 12 = 72 s,
    // shown as "1:12".
    const auto left = elapsed * (total - done) / done;
    line += fmt::format(", about {} left", Clock(left));
  }
  return line;
}

void Progress::Advance(int64_t n) {
  // Items are counted even when nothing is written, so later lines and the final line hold the
  // true count.
  done_ += n;
  if (mode_ == Mode::kNever || finished_)
    return;
  const auto now = std::chrono::steady_clock::now();
  if (mode_ == Mode::kAuto && now - started_ < kQuietStart)
    return;
  // A terminal line is rewritten a few times a second at most; plain lines every few seconds
  // (each step when progress was asked for explicitly).
  const auto interval = terminal_                ? std::chrono::milliseconds(200)
                        : mode_ == Mode::kAlways ? std::chrono::milliseconds(0)
                                                 : std::chrono::milliseconds(kPlainInterval);
  // Because written_ is still false, the first line goes out as soon as the quiet start is over.
  if (written_ && now - last_ < interval)
    return;
  last_ = now;
  Write(false);
}

void Progress::Finish() {
  if (finished_)
    return;
  finished_ = true;
  if (written_)
    Write(true);
}

void Progress::Write(bool final) {
  const auto elapsed = std::chrono::steady_clock::now() - started_;
  std::string line = final
                         ? fmt::format("{}: {}/{} done in {}", what_, done_, total_, Clock(elapsed))
                         : Line(what_, done_, total_, elapsed);
  if (terminal_) {
    // \r returns to the start of the line and ESC[K clears what a longer earlier line left. The
    // final line adds a line feed so later output starts on a new line.
    line = "\r" + line + "\x1b[K";
    if (final)
      line += "\n";
  } else {
    line += "\n";
  }
  // Standard output is flushed first, so its pending text appears before the progress line when
  // both reach the same terminal.
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  written_ = true;
}

}  // namespace farm
