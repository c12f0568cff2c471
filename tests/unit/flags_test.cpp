/*
 * Tests the command-line flag parser against five flags of three kinds (bool, string and unsigned)
 * bound to an Opts struct. Each test builds a fresh Opts and FlagSet with Make, calls Parse once,
 * and then inspects the bound fields, Args or Usage. Parse reports an outcome (ok, error or help)
 * along with error text, and stops at the first non-flag argument, leaving it and everything after
 * it in Args.
 */
#include "foundation/flags.h"

#include <gtest/gtest.h>

namespace farm {
namespace {

struct Opts {
  bool apply = false;
  bool del = true;
  std::string output;
  std::string area;
  uint64_t location = 0;
};

// Parse writes through the member pointers given here, so o must outlive the returned FlagSet. The
// defaults given here are the ones Usage reports.
FlagSet Make(Opts& o) {
  FlagSet f("relinker");
  f.Bool("apply", &o.apply, false, "Apply the migration. If false, run as dry-run");
  f.Bool("delete-wrong-warehouses", &o.del, true, "Soft delete wrong warehouse rows");
  f.String("output", &o.output, "table", "Output format: table or json");
  f.String("area-name", &o.area, "", "Optional exact area name filter");
  f.Uint("location-id", &o.location, 0, "Filter by location id");
  return f;
}

TEST(Flags, FormsOfValuesAndDashes) {
  Opts o;
  FlagSet f = Make(o);
  // The input mixes one and two dashes and gives non-bool values both after '=' and as the next
  // argument. The uint flag accepts a 0x prefix. Parsing stops at "rest", so the later "--apply"
  // stays in Args.
  auto r = f.Parse({"--apply", "-output=json", "--area-name", "Jawa Barat", "--location-id=0x10",
                    "--delete-wrong-warehouses=false", "rest", "--apply"});
  ASSERT_EQ(r.outcome, FlagSet::Outcome::kOk) << r.error;
  EXPECT_TRUE(o.apply);
  EXPECT_FALSE(o.del);
  EXPECT_EQ(o.output, "json");
  EXPECT_EQ(o.area, "Jawa Barat");
  EXPECT_EQ(o.location, 16u);
  EXPECT_EQ(f.Args(), (std::vector<std::string>{"rest", "--apply"}));
}

TEST(Flags, BooleanWordsAndDoubleDashTerminator) {
  for (const char* word : {"1", "t", "T", "TRUE", "true", "True"}) {
    Opts o;
    FlagSet f = Make(o);
    ASSERT_EQ(f.Parse({std::string("--apply=") + word}).outcome, FlagSet::Outcome::kOk);
    EXPECT_TRUE(o.apply) << word;
  }
  Opts o;
  FlagSet f = Make(o);
  // "--" ends flag parsing and is itself dropped, so the following "--apply" stays an argument.
  ASSERT_EQ(f.Parse({"--", "--apply"}).outcome, FlagSet::Outcome::kOk);
  EXPECT_FALSE(o.apply);
  EXPECT_EQ(f.Args(), std::vector<std::string>{"--apply"});
}

// The '=' hint is added for the word "false" but not for "apply", so only a word that looks like a
// boolean value gets it.
TEST(Flags, PositionalArgumentsAreNamedAsUnexpected) {
  EXPECT_EQ(UnexpectedArgument("false"),
            "unexpected argument \"false\": the program takes only flags (give a boolean flag "
            "its value with '=', as in -flag=false)");
  EXPECT_EQ(UnexpectedArgument("apply"),
            "unexpected argument \"apply\": the program takes only flags");
}

// Every message names the flag with a single dash, whatever the input used. A negative uint is a
// parse error, while a value too big for 64 bits is out of range. A non-bool flag at the end lacks
// its value, and three dashes are bad syntax.
TEST(Flags, Errors) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--nope"}, "flag provided but not defined: -nope"},
      {{"--apply=maybe"}, "invalid value \"maybe\" for flag -apply: parse error"},
      {{"--location-id=-3"}, "invalid value \"-3\" for flag -location-id: parse error"},
      {{"--location-id=99999999999999999999"},
       "invalid value \"99999999999999999999\" for flag -location-id: value out of range"},
      {{"--output"}, "flag needs an argument: -output"},
      {{"---x"}, "bad flag syntax: ---x"},
  };
  for (const auto& [args, want] : cases) {
    Opts o;
    FlagSet f = Make(o);
    auto r = f.Parse(args);
    EXPECT_EQ(r.outcome, FlagSet::Outcome::kError);
    EXPECT_EQ(r.error, want);
  }
}

// All four help spellings give kHelp rather than kError, so callers can print the usage and exit
// without reporting a failure.
TEST(Flags, HelpIsNotAnError) {
  for (const char* h : {"-h", "--h", "-help", "--help"}) {
    Opts o;
    FlagSet f = Make(o);
    EXPECT_EQ(f.Parse({h}).outcome, FlagSet::Outcome::kHelp) << h;
  }
}

// Flags are listed by name in sorted order, with the value kind shown after non-bool flags. A
// default is shown only when it is not false, 0 or empty, and string defaults are quoted.
TEST(Flags, UsageListsFlagsAlphabeticallyWithNonZeroDefaults) {
  Opts o;
  FlagSet f = Make(o);
  EXPECT_EQ(f.Usage(),
            "Usage of relinker:\n"
            "  -apply\n    \tApply the migration. If false, run as dry-run\n"
            "  -area-name string\n    \tOptional exact area name filter\n"
            "  -delete-wrong-warehouses\n    \tSoft delete wrong warehouse rows (default true)\n"
            "  -location-id uint\n    \tFilter by location id\n"
            "  -output string\n    \tOutput format: table or json (default \"table\")\n");
}

}  // namespace
}  // namespace farm
