#include "foundation/startup.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "foundation/dotenv.h"
#include "foundation/log.h"
#include "foundation/settings.h"

namespace farm {

std::map<std::string, std::string> LoadConfig() {
  std::ifstream in(".env", std::ios::binary);
  if (in) {
    std::stringstream content;
    content << in.rdbuf();
    if (in.good() || in.eof()) {
      if (auto entries = ParseDotenv(content.str())) {
        log::Info("Config file loaded from .env");
        return *entries;
      }
    }
  }
  log::Warn("No .env file found, using environment variables only");
  return {};
}

void InitProcess() {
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
      std::_Exit(2);
    }
  }
}

}  // namespace farm
