// Running the built programs as an operator would, and reading what they print.
#pragma once

#include <sys/types.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace farmtest {

struct ProgramResult {
  int status = -1;
  std::string out;
  std::string err;
};

// A program of the build started in the background; its output is collected while it runs.
class RunningProgram {
 public:
  RunningProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env, const std::string& cwd = "");
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // Waits for the end and gives status and output (status 128+n after signal n).
  ProgramResult Wait();
  // Standard error written so far.
  std::string ErrSoFar();
  void Signal(int sig);

 private:
  pid_t pid_ = -1;
  std::string dir_;
  bool own_dir_ = false;
  bool waited_ = false;
  std::mutex mutex_;
  ProgramResult result_;
  std::thread reader_;
};

// Runs a program of the build with only the given environment (plus PATH and TZ), in a
// fresh empty working directory unless one is given, and collects its output.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env,
                         const std::string& cwd = "");

// The path of a program built beside the tests.
std::string ProgramPath(const std::string& program);

// The JSON report of a program's standard output: log lines and the statement trace come
// first; the document starts at the first line that is exactly "{".
std::string JsonDocument(const std::string& out);

// Standard output after the statement trace: the log lines (ESC-prefixed) and the trace lines
// ("[" elapsed ...) are dropped.
std::string ReportText(const std::string& out);

}  // namespace farmtest
