/*
 * Builds the process-wide settings at start-up. LoadConfig reads `.env` from the working directory
 * and returns an empty table, with a warning, when the file is absent, is a directory, cannot be
 * read or is not valid. InitProcess first applies the command line's log output, so those warnings
 * go where it asks. It then reads the settings from the environment and that table and, in
 * production, stops with status 2 on the first failed check.
 */
#include "foundation/startup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/dotenv.h"
#include "foundation/log.h"
#include "foundation/run_options.h"
#include "foundation/settings.h"

namespace farm {

std::map<std::string, std::string> LoadConfig() {
  std::error_code missing;
  if (!std::filesystem::exists(".env", missing)) {
    log::Warn("No .env file found, using environment variables only");
    return {};
  }
  if (std::filesystem::is_directory(".env", missing)) {
    log::Warn(".env cannot be read (it is a directory); using environment variables only");
    return {};
  }
  // errno is cleared so that a failed open reports its own cause, or "open failed" when the stream
  // set none.
  errno = 0;
  std::ifstream in(".env", std::ios::binary);
  if (!in) {
    log::Warnf(".env cannot be read ({}); using environment variables only",
               errno != 0 ? std::strerror(errno) : "open failed");
    return {};
  }
  std::stringstream content;
  content << in.rdbuf();
  if (in.bad()) {
    log::Warn(".env cannot be read (read error); using environment variables only");
    return {};
  }
  auto entries = ParseDotenv(content.str());
  if (!entries) {
    // The file is still ignored as a whole, but the operator learns why and where.
    log::Warnf(".env is not valid ({}); using environment variables only", entries.error());
    return {};
  }
  log::Info("Config file loaded from .env");
  return *entries;
}

void InitProcess(int argc, char** argv) {
  ApplyLogOutput(LogOutputOfArgs(argc, argv));
  (void)RoleRights();
  KeySource keys(
      [](const std::string& key) -> std::optional<std::string> {
        const char* v = std::getenv(key.c_str());
        if (v == nullptr)
          return std::nullopt;
        return std::string(v);
      },
      LoadConfig());
  CurrentSettings() = ReadSettings(keys);
  if (CurrentSettings().IsProd) {
    if (auto failure = CheckProdConfig(CurrentSettings())) {
      std::fflush(stdout);
      std::fprintf(stderr, "%s\n", failure->c_str());
      std::fflush(stderr);
      // _Exit ends the process at once without flushing streams or running exit handlers, so both
      // streams are flushed by hand first.
      std::_Exit(2);
    }
  }
}

}  // namespace farm
