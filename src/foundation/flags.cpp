/*
 * Implements a small command-line flag parser. Each registration method writes the default into
 * its target at once and records the flag with the text of that default. Parse walks the
 * arguments, finds each flag with Find and converts its text into the typed target through Set.
 * ParseCommandLineOrExit drives Parse for one program and turns help or an error into usage output
 * and an exit status. Flags must be registered before Parse, and Args means something only after
 * Parse.
 */
#include "foundation/flags.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

#include <fmt/format.h>

#include "foundation/text.h"

namespace farm {
namespace {

// Only these twelve spellings are accepted. Any other form, such as "yes" or "tRUE", is rejected.
std::optional<bool> ParseBoolWord(const std::string& v) {
  if (v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True")
    return true;
  if (v == "0" || v == "f" || v == "F" || v == "FALSE" || v == "false" || v == "False") {
    return false;
  }
  return std::nullopt;
}

// The reason a number does not parse: out of range or plain syntax.
std::string NumberReason(const std::string& v) {
  // Tells a number that is too large apart from bad text. "99999999999999999999" is all digits, so
  // it is out of range, while "12x" is a parse error. Any value with a leading '-' is reported as
  // a parse error.
  std::string_view digits = v;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+'))
    digits.remove_prefix(1);
  const bool all_digits = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
  return all_digits && v[0] != '-' ? "value out of range" : "parse error";
}

}  // namespace

void FlagSet::Bool(std::string name, bool* target, bool def, std::string help) {
  *target = def;
  // A false default counts as zero, so only a true default appears in the usage text.
  flags_.push_back({std::move(name), std::move(help), target, BoolWord(def), !def});
}

void FlagSet::String(std::string name, std::string* target, std::string def, std::string help) {
  *target = def;
  const bool zero = def.empty();
  // A string default is shown quoted, and an empty one is not shown.
  flags_.push_back({std::move(name), std::move(help), target, Quote(def), zero});
}

void FlagSet::Uint(std::string name, uint64_t* target, uint64_t def, std::string help) {
  *target = def;
  flags_.push_back({std::move(name), std::move(help), target, std::to_string(def), def == 0});
}

void FlagSet::Int(std::string name, int64_t* target, int64_t def, std::string help) {
  *target = def;
  flags_.push_back({std::move(name), std::move(help), target, std::to_string(def), def == 0});
}

FlagSet::Flag* FlagSet::Find(const std::string& name) {
  for (auto& f : flags_) {
    if (f.name == name)
      return &f;
  }
  return nullptr;
}

std::string FlagSet::Set(Flag& flag, const std::string& value) {
  if (auto* b = std::get_if<bool*>(&flag.target)) {
    auto parsed = ParseBoolWord(value);
    if (!parsed)
      return "parse error";
    **b = *parsed;
  } else if (auto* s = std::get_if<std::string*>(&flag.target)) {
    **s = value;
  } else if (auto* u = std::get_if<uint64_t*>(&flag.target)) {
    auto parsed = ParseUintAutoBase(value);
    if (!parsed)
      return NumberReason(value);
    **u = *parsed;
  } else if (auto* i = std::get_if<int64_t*>(&flag.target)) {
    auto parsed = ParseIntAutoBase(value);
    if (!parsed)
      return NumberReason(value);
    **i = *parsed;
  }
  return {};
}

FlagSet::ParseResult FlagSet::Parse(const std::vector<std::string>& args) {
  rest_.clear();
  size_t i = 0;
  auto fail = [](std::string message) { return ParseResult{Outcome::kError, std::move(message)}; };
  while (i < args.size()) {
    const std::string& arg = args[i];
    // A lone "-", or anything that does not start with '-', ends the flags and is left for Args.
    if (arg.size() < 2 || arg[0] != '-')
      break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the flags
        ++i;
        break;
      }
    }
    std::string name = arg.substr(dashes);
    // Rejects forms such as "---x" and "-=v".
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail("bad flag syntax: " + arg);
    }
    ++i;
    bool has_value = false;
    std::string value;
    // "-name=" gives an explicit empty value. A string flag accepts it, and a boolean flag fails
    // with a parse error.
    if (const size_t eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      has_value = true;
      name.resize(eq);
    }
    Flag* flag = Find(name);
    if (flag == nullptr) {
      // help and h are handled only when the program did not register them itself.
      if (name == "help" || name == "h")
        return {Outcome::kHelp, {}};
      return fail("flag provided but not defined: -" + name);
    }
    // A boolean never takes the next argument as its value. "-v false" sets v to true and leaves
    // "false" as a positional argument.
    if (std::holds_alternative<bool*>(flag->target)) {
      if (!has_value)
        value = "true";
    } else {
      // Other flags take the next argument even if it starts with a dash, so "-name -x" sets name
      // to "-x".
      if (!has_value && i < args.size()) {
        value = args[i++];
        has_value = true;
      }
      if (!has_value)
        return fail("flag needs an argument: -" + name);
    }
    if (std::string reason = Set(*flag, value); !reason.empty()) {
      return fail(fmt::format("invalid value {} for flag -{}: {}", Quote(value), name, reason));
    }
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return {};
}

std::string FlagSet::Usage() const {
  std::vector<const Flag*> sorted;
  for (const auto& f : flags_)
    sorted.push_back(&f);
  // Sorts pointers, so flags_ keeps its registration order.
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::string out = fmt::format("Usage of {}:\n", program_);
  for (const Flag* f : sorted) {
    std::string line = "  -" + f->name;
    std::string type;
    if (std::holds_alternative<std::string*>(f->target))
      type = "string";
    if (std::holds_alternative<uint64_t*>(f->target))
      type = "uint";
    if (std::holds_alternative<int64_t*>(f->target))
      type = "int";
    if (!type.empty())
      line += " " + type;
    // A one-letter boolean flag keeps its help on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    std::string help = f->help;
    size_t pos = 0;
    while ((pos = help.find('\n', pos)) != std::string::npos) {
      help.replace(pos, 1, "\n    \t");
      // Each newline inside the help gets the same indent as the first help line. Moving past the
      // six inserted characters keeps the search from finding the newline it just inserted.
      pos += 6;
    }
    line += help;
    if (!f->def_is_zero)
      line += " (default " + f->def_text + ")";
    out += line + "\n";
  }
  return out;
}

std::string UnexpectedArgument(const std::string& arg) {
  std::string message = "unexpected argument " + Quote(arg) + ": the program takes only flags";
  static const std::set<std::string> kBooleanWords = {
      "1", "0", "t", "f", "T", "F", "TRUE", "FALSE", "true", "false", "True", "False"};
  // The hint covers the usual cause: a boolean flag written as "-flag false", where the word is
  // left behind as a positional argument.
  if (kBooleanWords.contains(arg))
    message += " (give a boolean flag its value with '=', as in -flag=false)";
  return message;
}

void ParseCommandLineOrExit(FlagSet& flags, int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i)
    args.emplace_back(argv[i]);
  auto result = flags.Parse(args);
  if (result.outcome == FlagSet::Outcome::kOk) {
    // No program takes positional arguments. Parsing stops at the first one, so everything
    // after it would be dropped without a word ("--apply --delete-x false" would still delete).
    if (flags.Args().empty())
      return;
    result = {FlagSet::Outcome::kError, UnexpectedArgument(flags.Args().front())};
  }
  // Standard output is flushed first, so earlier output comes before the message and the usage.
  std::fflush(stdout);
  if (result.outcome == FlagSet::Outcome::kError) {
    std::fprintf(stderr, "%s\n", result.error.c_str());
  }
  const std::string usage = flags.Usage();
  std::fwrite(usage.data(), 1, usage.size(), stderr);
  std::fflush(stderr);
  // Help exits with 0 and any error with 2. _Exit skips destructors and atexit handlers, which is
  // why the streams were flushed by hand.
  std::_Exit(result.outcome == FlagSet::Outcome::kHelp ? 0 : 2);
}

}  // namespace farm
