// Command-line flags: a flag is written with one or two leading dashes, its value after '='
// or as the next argument; a boolean flag alone means true or takes =true/=false. Parsing
// stops at the first argument that is not a flag, or after "--".
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace farm {

class FlagSet {
 public:
  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  void Bool(std::string name, bool* target, bool def, std::string help);
  void String(std::string name, std::string* target, std::string def, std::string help);
  void Uint(std::string name, uint64_t* target, uint64_t def, std::string help);
  void Int(std::string name, int64_t* target, int64_t def, std::string help);

  enum class Outcome { kOk, kHelp, kError };
  struct ParseResult {
    Outcome outcome = Outcome::kOk;
    std::string error;  // set for kError, e.g. "flag provided but not defined: -x"
  };

  // Parses args (without the program name). Targets take their defaults first.
  ParseResult Parse(const std::vector<std::string>& args);

  // Arguments left after the flags.
  const std::vector<std::string>& Args() const { return rest_; }

  // "Usage of <program>:" and every flag in alphabetical order with its help and default.
  std::string Usage() const;

 private:
  struct Flag {
    std::string name;
    std::string help;
    std::variant<bool*, std::string*, uint64_t*, int64_t*> target;
    std::string def_text;  // as shown in the usage text
    bool def_is_zero = true;
  };

  Flag* Find(const std::string& name);
  std::string Set(Flag& flag, const std::string& value);  // empty on success, else the reason

  std::string program_;
  std::vector<Flag> flags_;
  std::vector<std::string> rest_;
};

// The error for a positional argument, which no program takes.
std::string UnexpectedArgument(const std::string& arg);

// Parses argv for a program; a positional argument is an error like a bad flag. Help: usage on
// standard error, exit 0. Errors: the message and the usage on standard error, exit 2.
void ParseCommandLineOrExit(FlagSet& flags, int argc, char** argv);

}  // namespace farm
