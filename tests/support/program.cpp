/*
 * Starts a program from the build directory as a child process and collects what it writes. The
 * constructor gives the child a minimal environment and a working directory, connects its standard
 * output and error to two pipes, and starts a reader thread. That thread drains both pipes into
 * result_ under mutex_ until both reach end of file, so ErrSoFar can read partial output while the
 * child runs. Wait joins the reader, collects the exit status, and removes a temporary directory
 * the object created; the destructor calls Wait if nobody has. JsonDocument and ReportText cut the
 * parts a test reads out of standard output.
 */
#include "support/program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace farmtest {

std::string ProgramPath(const std::string& program) {
  return std::string(FARM_BINARY_DIR) + "/" + program;
}

RunningProgram::RunningProgram(const std::string& program, const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& env,
                               const std::string& cwd)
    : dir_(cwd) {
  // With no cwd given, a fresh directory is made with mkdtemp, and own_dir_ marks it for removal
  // in Wait.
  if (dir_.empty()) {
    char tmpl[] = "/tmp/farm-run.XXXXXX";
    if (::mkdtemp(tmpl) == nullptr)
      throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    own_dir_ = true;
  }
  // The environment is built from scratch: a fixed PATH, TZ and the sanitizer options only if they
  // are set here, then the caller's pairs in map order.
  std::vector<std::string> env_strings;
  env_strings.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
  if (const char* tz = std::getenv("TZ"))
    env_strings.push_back(std::string("TZ=") + tz);
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(keep))
      env_strings.push_back(std::string(keep) + "=" + v);
  }
  for (const auto& [k, v] : env)
    env_strings.push_back(k + "=" + v);
  const std::string path = ProgramPath(program);

  int out_pipe[2];
  int err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0)
    throw std::runtime_error("pipe failed");
  // In the child, the write ends become fds 1 and 2, and argv and envp point into the copied
  // strings; a failed chdir or execve exits with 127, which Wait reports as status 127.
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    if (::chdir(dir_.c_str()) != 0)
      ::_exit(127);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env_strings)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(path.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // Output is drained as it comes, so a program never blocks on a full pipe while it holds
  // locks another program of the same test waits for.
  reader_ = std::thread([this, out = out_pipe[0], err = err_pipe[0]] {
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    int open_fds = 2;
    char buf[65536];
    // The loop ends only when both fds have given end of file or an error; a closed slot is set to
    // -1, which poll ignores.
    while (open_fds > 0) {
      if (::poll(fds, 2, -1) < 0)
        break;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
          continue;
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) {
          ::close(fds[i].fd);
          fds[i].fd = -1;
          --open_fds;
          continue;
        }
        // The lock lets ErrSoFar read result_.err while the reader is still appending.
        std::lock_guard lock(mutex_);
        (i == 0 ? result_.out : result_.err).append(buf, static_cast<size_t>(n));
      }
    }
  });
}

RunningProgram::~RunningProgram() {
  // Waiting here joins reader_ before it is destroyed; destroying a joinable std::thread would
  // call std::terminate.
  if (!waited_)
    (void)Wait();
}

std::string RunningProgram::ErrSoFar() {
  std::lock_guard lock(mutex_);
  return result_.err;
}

void RunningProgram::Signal(int sig) {
  // Once waited, the pid has been reaped and may belong to another process, so no signal is sent.
  if (!waited_)
    ::kill(pid_, sig);
}

ProgramResult RunningProgram::Wait() {
  if (waited_)
    return result_;
  waited_ = true;
  // The reader is joined first; it finishes only when every holder of the pipes' write ends has
  // closed them.
  reader_.join();
  int wstatus = 0;
  ::waitpid(pid_, &wstatus, 0);
  // For example, exit(3) gives 3, and death by signal 15 gives 143.
  result_.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  if (own_dir_)
    std::filesystem::remove_all(dir_);
  return result_;
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, const std::string& cwd) {
  return RunningProgram(program, args, env, cwd).Wait();
}

// Returns from the first line that is exactly "{" to the end of out, or "" if there is none;
// "log\n{\n}\n" gives "{\n}\n".
std::string JsonDocument(const std::string& out) {
  size_t pos = 0;
  while (pos < out.size()) {
    const size_t end = out.find('\n', pos);
    const std::string line =
        out.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (line == "{")
      return out.substr(pos);
    if (end == std::string::npos)
      break;
    pos = end + 1;
  }
  return "";
}

std::string ReportText(const std::string& out) {
  std::string report;
  size_t pos = 0;
  bool in_report = false;
  // Leading ESC-prefixed lines and "[...ms] [rows:" trace lines are skipped; from the first other
  // line on, every line is kept, newline included, even later trace lines.
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos)
      end = out.size() - 1;
    const std::string line = out.substr(pos, end - pos + 1);
    if (!in_report && (line.starts_with("\x1b[") ||
                       (line.starts_with("[") && line.find("ms] [rows:") != std::string::npos))) {
      pos = end + 1;
      continue;
    }
    in_report = true;
    report += line;
    pos = end + 1;
  }
  return report;
}

}  // namespace farmtest
