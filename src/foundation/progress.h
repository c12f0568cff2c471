// Progress of a long apply on standard error: done/total, time elapsed and an estimate of what
// is left. On a terminal one line is rewritten in place; otherwise a plain line every few
// seconds. In the automatic mode a run shorter than a couple of seconds writes nothing at all.
// Nothing ever goes to standard output.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace farm {

class Progress {
 public:
  enum class Mode { kAuto, kAlways, kNever };
  // "auto", "always", "never" (anything else: auto).
  static Mode ModeOf(const std::string& word);

  // Quiet this long in the automatic mode; plain lines this far apart.
  static constexpr std::chrono::seconds kQuietStart{2};
  static constexpr std::chrono::seconds kPlainInterval{5};

  Progress(std::string what, int64_t total, Mode mode);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // n more items done.
  void Advance(int64_t n = 1);
  // Ends the progress: a last line when any was written.
  void Finish();

  // The text of one line: "<what>: 12/300 (4%), 0:03 elapsed, about 1:12 left".
  static std::string Line(const std::string& what, int64_t done, int64_t total,
                          std::chrono::steady_clock::duration elapsed);

 private:
  void Write(bool final);

  std::string what_;
  int64_t total_;
  int64_t done_ = 0;
  Mode mode_;
  bool terminal_;
  bool written_ = false;
  bool finished_ = false;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace farm
