/*
 * Checks the domain vocabulary: how flag names are made canonical, how flag groups map to legacy
 * product category codes and back, a few entries of the derived lookup tables, and strict day-only
 * date parsing.
 */
#include "domain/vocabulary.h"

#include <gtest/gtest.h>

#include "domain/dates.h"

namespace farm {
namespace {

// Input is trimmed and uppercased before lookup, so "layer" and "doc" both collapse to the AYAM
// group, an unknown word such as "foo" passes through as "FOO", and a blank string yields an empty
// result.
TEST(Vocabulary, CanonicalFlagType) {
  EXPECT_EQ(CanonicalFlagType("  layer"), "AYAM");
  EXPECT_EQ(CanonicalFlagType("doc "), "AYAM");
  EXPECT_EQ(CanonicalFlagType("Pakan"), "PAKAN");
  EXPECT_EQ(CanonicalFlagType("foo"), "FOO");
  EXPECT_EQ(CanonicalFlagType("   "), "");
}

// Each result comes back sorted and without repeats, so "PAKAN" and "pakan" together give one
// four-code list. STARTER narrows to the single STR code, and the DOC, PULLET and LAYER aliases
// all widen to the AYAM codes. A flag with no legacy codes, an empty list and blank entries all
// give an empty vector.
TEST(Vocabulary, LegacyCategoryCodesForFlags) {
  using V = std::vector<std::string>;
  EXPECT_EQ(LegacyProductCategoryCodesForFlags({"AYAM"}), (V{"DOC", "PLT"}));
  EXPECT_EQ(LegacyProductCategoryCodesForFlags({"PAKAN", "pakan"}),
            (V{"FSR", "PST", "RAW", "STR"}));
  EXPECT_EQ(LegacyProductCategoryCodesForFlags({"OVK"}), (V{"KMA", "OBT", "VTM"}));
  EXPECT_EQ(LegacyProductCategoryCodesForFlags({"TELUR"}), (V{"EGG"}));
  EXPECT_EQ(LegacyProductCategoryCodesForFlags({"STARTER"}), (V{"STR"}));
  for (const char* alias : {"DOC", "PULLET", "LAYER"}) {
    EXPECT_EQ(LegacyProductCategoryCodesForFlags({alias}), (V{"DOC", "PLT"})) << alias;
  }
  EXPECT_EQ(LegacyProductCategoryCodesForFlags({"EKSPEDISI"}), V{});
  EXPECT_EQ(LegacyProductCategoryCodesForFlags({}), V{});
  EXPECT_EQ(LegacyProductCategoryCodesForFlags({" ", ""}), V{});
}

// The reverse lookup trims and ignores case, but it matches whole codes only, so "EGGS" is unknown
// and gives an empty string.
TEST(Vocabulary, FlagGroupOfCategoryCode) {
  EXPECT_EQ(LegacyFlagGroupCodeByProductCategoryCode(" egg "), "TELUR");
  EXPECT_EQ(LegacyFlagGroupCodeByProductCategoryCode("EGGS"), "");
  EXPECT_EQ(LegacyFlagGroupCodeByProductCategoryCode("plt"), "AYAM");
  EXPECT_EQ(LegacyFlagGroupCodeByProductCategoryCode("FSR"), "PAKAN");
  EXPECT_EQ(LegacyFlagGroupCodeByProductCategoryCode("VTM"), "OVK");
}

TEST(Vocabulary, DerivedTables) {
  EXPECT_EQ(AllFlagTypes().size(), 21u);
  EXPECT_TRUE(AllFlagTypes().contains("IS_ACTIVE"));
  EXPECT_EQ(ProductSubFlagToFlag().at("TELUR-JUMBO"), "TELUR");
  EXPECT_EQ(AdjustmentSubtypeToType().at("RECORDING_EGG_IN"), "RECORDING");
  EXPECT_EQ(ProjectFlockApprovalSteps().at(2), "Aktif");
}

// Only zero-padded YYYY-MM-DD is accepted, and the calendar is checked: 2024-02-30 fails even
// though its shape is right. Surrounding spaces, a time part, a two-digit year and slashes all
// fail with one shared message. Empty input has its own message, and a parsed day renders as
// midnight UTC.
TEST(Dates, StrictDayFormat) {
  auto d = ParseDateString("2024-03-31");
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(Rfc3339(*d), "2024-03-31T00:00:00Z");
  EXPECT_EQ(ParseDateString("").error().message, "date string is empty");
  for (const char* bad : {"2024-02-30", "2024-3-01", " 2024-03-01", "2024-03-01T00:00:00",
                          "24-03-01", "2024/03/01", "2024-03-01 "}) {
    auto r = ParseDateString(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().message, "invalid date format, expected YYYY-MM-DD") << bad;
  }
}

}  // namespace
}  // namespace farm
