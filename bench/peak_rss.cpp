// peak_rss: runs a command and writes its wall time and peak resident memory.
//
//   peak_rss REPORT_FILE COMMAND [ARG...]
//
// The command's standard streams pass through untouched; REPORT_FILE receives one line
// "<wall seconds> <peak resident set size in KB>", the same two figures GNU time prints with
// -f '%e %M'. The exit status is the command's (128 + signal when it was killed; 127 when it
// could not be started).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: peak_rss REPORT_FILE COMMAND [ARG...]\n");
    return 2;
  }
  const auto started = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) {
    std::fprintf(stderr, "peak_rss: fork: %s\n", std::strerror(errno));
    return 127;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    std::fprintf(stderr, "peak_rss: %s: %s\n", argv[2], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "peak_rss: wait: %s\n", std::strerror(errno));
      return 127;
    }
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (std::FILE* report = std::fopen(argv[1], "w")) {
    std::fprintf(report, "%.2f %ld\n", wall, usage.ru_maxrss);
    std::fclose(report);
  } else {
    std::fprintf(stderr, "peak_rss: %s: %s\n", argv[1], std::strerror(errno));
  }
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return 1;
}
