// What every program does before its own work: flags and settings, as an operator meets them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/database.h"
#include "support/program.h"

namespace {

using farmtest::DbTest;
using farmtest::RunProgram;

// Each positional-argument case below runs against every program in this list, so a program left
// out of it is not checked for refusing stray words.
const char* const kPrograms[] = {"tallycheck", "twinmerge", "relinker", "coopfold", "stockhaul"};

// Adds nothing to DbTest; its database supplies the environment from ToolEnv that each run gets.
class Startup : public DbTest {};

TEST_F(Startup, PositionalArgumentsAreRefusedWithTheUsage) {
  const auto env = db_->ToolEnv();
  for (const char* program : kPrograms) {
    // "--apply false" would otherwise apply, and anything after a stray word was dropped.
    const std::vector<std::vector<std::string>> lines = {
        {"--output=json", "false"}, {"apply", "--output=json"}, {"--", "--output=json"}};
    for (const auto& args : lines) {
      const auto r = RunProgram(program, args, env);
      EXPECT_EQ(r.status, 2) << program << " " << args[0] << r.err;
      // The word named in the message depends on the case: for {"--output=json", "false"} it is
      // "false", for {"apply", ...} it is "apply" itself, and for {"--", "--output=json"} it is
      // "--output=json", because after "--" even a word that looks like a flag counts as
      // positional.
      EXPECT_TRUE(r.err.starts_with("unexpected argument \"" +
                                    (args[0] == "--" ? args[1] : args[args[0] == "apply" ? 0 : 1]) +
                                    "\": the program takes only flags"))
          << r.err;
      EXPECT_NE(r.err.find("\nUsage of "), std::string::npos) << r.err;
      // The "[rows:" trace marker is absent from standard output only when no statement ran before
      // the refusal.
      EXPECT_EQ(r.out.find("[rows:"), std::string::npos) << "no statement may run";
    }
  }
  // The case from the field: the boolean takes no separate value.
  const auto r = RunProgram("relinker", {"--apply", "--delete-wrong-warehouses", "false"}, env);
  EXPECT_EQ(r.status, 2);
  // The refusal hints at the form a boolean value must take, since "false" as a separate word is
  // read as a positional argument.
  EXPECT_NE(r.err.find("as in -flag=false"), std::string::npos) << r.err;
}

TEST_F(Startup, SettingsErrorsSayWhatWasWrong) {
  auto env = db_->ToolEnv();
  // A port that is not a whole number is reported on standard output with the value used instead,
  // and the run exits with status 1.
  env["DB_PORT"] = "abc";
  const auto port = RunProgram("tallycheck", {}, env);
  EXPECT_EQ(port.status, 1);
  EXPECT_NE(port.out.find("DB_PORT is set to \"abc\", which is not a whole number; using 0"),
            std::string::npos)
      << port.out;

  // Named after the test database, so runs against different test databases use different
  // directories.
  const std::string dir = "/tmp/farm-startup-" + db_->Name();
  const struct {
    std::string content;
    std::string warning;
  } files[] = {
      {"DB_NAME=x\nnot a setting\n",
       ".env is not valid (line 2: no \"=\" between a key and its value); using environment "
       "variables only"},
      {"\xEF\xBB\xBF"
       "DB_NAME=x\n",
       ".env is not valid (line 1: the file starts with a byte-order mark (save it as UTF-8 "
       "without one)); using environment variables only"},
      {"DB_PASSWORD=\"secret\n",
       ".env is not valid (line 1: the value of DB_PASSWORD: the double quote is not closed); "
       "using environment variables only"},
  };
  for (const auto& f : files) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/.env") << f.content;
    // The last argument starts tallycheck in dir, where the .env was just written; the environment
    // still carries every setting from ToolEnv.
    const auto r = RunProgram("tallycheck", {}, db_->ToolEnv(), dir);
    // Removed before the expectations, so each case starts from a freshly created directory
    // holding only its own file.
    std::filesystem::remove_all(dir);
    EXPECT_EQ(r.status, 0) << r.err;  // the environment alone still reaches the database
    EXPECT_NE(r.out.find(f.warning), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("No .env file found"), std::string::npos) << r.out;
    // The value from the unclosed-quote case must not show up in the warning or anywhere else on
    // standard output.
    EXPECT_EQ(r.out.find("secret"), std::string::npos) << r.out;
  }
  // No file at all keeps the documented line.
  const auto none = RunProgram("tallycheck", {}, db_->ToolEnv());
  EXPECT_NE(none.out.find("No .env file found, using environment variables only"),
            std::string::npos);
}

}  // namespace
