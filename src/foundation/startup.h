// The start-up every program runs before its own code: settings from the environment and
// `.env`, then the production checks.
#pragma once

#include <map>
#include <string>

namespace farm {

// Reads `.env` from the working directory. Logs "Config file loaded from .env" when it was
// read, the warning "No .env file found, using environment variables only" when there is none,
// and a warning that names the cause (and the line) when it exists but cannot be read or
// parsed; its entries are then ignored as a whole.
std::map<std::string, std::string> LoadConfig();

// Sends the log lines where the command line's --log-output asks (so that the start-up's own
// lines follow it), then fills the process-wide settings; in production runs the checks and,
// when one fails, writes its message on standard error and exits with status 2.
void InitProcess(int argc, char** argv);

}  // namespace farm
