/*
 * Checks the pure helpers a run uses before it touches data. Option words are trimmed, lower-cased
 * and validated, and the log destination is found in raw argv before flags are parsed. A plan
 * fingerprint is compared with the one that was reviewed, and progress lines are formatted.
 */
#include "foundation/run_options.h"

#include <gtest/gtest.h>

#include "foundation/fingerprint.h"
#include "foundation/progress.h"

namespace farm {
namespace {

TEST(RunOptions, WordsAreNormalisedAndChecked) {
  RunOptions o;
  o.LogOutput = " StdErr ";
  o.Progress = "";
  // The second argument is false here, so setting an expected plan is an error, and a blank
  // Progress becomes "auto".
  ASSERT_TRUE(NormalizeRunOptions(o, false).has_value());
  EXPECT_EQ(o.LogOutput, "stderr");
  EXPECT_EQ(o.Progress, "auto");
  const std::pair<RunOptions, std::string> bad[] = {
      {{"file", false, "", "auto"},
       "unsupported --log-output=file; must be stdout, stderr or none"},
      {{"stdout", false, "", "sometimes"},
       "unsupported --progress=sometimes; must be auto, always or never"},
      {{"stdout", false, "abc", "auto"}, "--expect-plan is used only with --apply"},
  };
  for (auto [options, message] : bad) {
    auto r = NormalizeRunOptions(options, false);
    ASSERT_FALSE(r.has_value()) << message;
    EXPECT_EQ(r.error().message, message);
  }
  RunOptions apply{"none", false, " abc ", "never"};
  ASSERT_TRUE(NormalizeRunOptions(apply, true).has_value());
  EXPECT_EQ(apply.ExpectPlan, "abc");
}

TEST(RunOptions, LogOutputIsFoundBeforeTheFlagsAreParsed) {
  const struct {
    std::vector<const char*> args;
    std::string want;
  } cases[] = {
      {{"p"}, ""},
      {{"p", "--log-output=stderr"}, "stderr"},
      {{"p", "-log-output", "NONE"}, "none"},
      {{"p", "--area-name", "X", "--log-output", "stderr"}, "stderr"},
      {{"p", "--log-output=stderr", "--log-output=stdout"}, "stdout"},  // the last one wins
      {{"p", "--", "--log-output=stderr"}, ""},
  };
  // Both dash forms and a value in the next argument are read, and the word is lower-cased. The
  // last occurrence wins, nothing after a bare "--" is scanned, and no flag gives an empty string.
  for (const auto& c : cases) {
    std::vector<char*> argv;
    for (const char* a : c.args)
      argv.push_back(const_cast<char*>(a));
    EXPECT_EQ(LogOutputOfArgs(static_cast<int>(argv.size()), argv.data()), c.want);
  }
}

TEST(PlanFingerprint, SameLinesInAnyOrderSameFingerprint) {
  const auto a = PlanFingerprint({"row=1 qty=2.000", "row=2 qty=3.000"});
  // The fingerprint is 16 characters long and ignores line order, but any edited or missing line
  // changes it.
  EXPECT_EQ(a.size(), 16u);
  EXPECT_EQ(PlanFingerprint({"row=2 qty=3.000", "row=1 qty=2.000"}), a);
  EXPECT_NE(PlanFingerprint({"row=1 qty=2.000", "row=2 qty=3.001"}), a);
  EXPECT_NE(PlanFingerprint({"row=1 qty=2.000"}), a);
  EXPECT_TRUE(CheckExpectedPlan("", a).has_value());
  EXPECT_TRUE(CheckExpectedPlan(a, a).has_value());
  // A stale fingerprint is refused, and the message quotes both the expected and the current
  // fingerprint.
  const auto changed = CheckExpectedPlan("0000000000000000", a);
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().message,
            "the plan changed since it was reviewed (expected fingerprint 0000000000000000, the "
            "plan now has " +
                a + "); nothing was written");
}

TEST(Progress, LineShowsDoneTotalElapsedAndWhatIsLeft) {
  using std::chrono::seconds;
  // 30 of 120 is 25%, and 15 s for 30 items projects 15 × 90 / 30 = 45 s for the remaining 90.
  EXPECT_EQ(Progress::Line("coopfold: merged survivors reflowed", 30, 120, seconds(15)),
            "coopfold: merged survivors reflowed: 30/120 (25%), 0:15 elapsed, about 0:45 left");
  // With nothing done no estimate is shown, 3725 s prints as 1:02:05, and 0 of 0 counts as 100%.
  EXPECT_EQ(Progress::Line("x", 0, 10, seconds(3)), "x: 0/10 (0%), 0:03 elapsed");
  EXPECT_EQ(Progress::Line("x", 10, 10, seconds(3725)), "x: 10/10 (100%), 1:02:05 elapsed");
  EXPECT_EQ(Progress::Line("x", 0, 0, seconds(0)), "x: 0/0 (100%), 0:00 elapsed");
}

}  // namespace
}  // namespace farm
