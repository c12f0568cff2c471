// Pure pieces of the transfer service: movement numbers and the downstream summary.
#include <gtest/gtest.h>

#include "transfer/downstream.h"
#include "transfer/stock_transfer_repository.h"

namespace farm::transfer {
namespace {

TEST(TransferMovementNumber, PaddedToFiveDigitsAndNeverCut) {
  EXPECT_EQ(FormatMovementNumber(7), "PND-QOR-00007");
  EXPECT_EQ(FormatMovementNumber(99999), "PND-QOR-99999");
  EXPECT_EQ(FormatMovementNumber(123456), "PND-QOR-123456");
}

TEST(TransferDownstreamSummary, LabelsSortedIdsAscendingAndDistinct) {
  EXPECT_EQ(FormatDownstreamDependencySummary({}), "-");
  EXPECT_EQ(FormatDownstreamDependencySummary({{"RECORDING_STOCK", 12, "", ""},
                                               {"PROJECT_CHICKIN", 4, "", ""},
                                               {"RECORDING_STOCK", 9, "", ""}}),
            "Chickin=4, Recording=9|12");
  // Stock and depletion recordings share a label; an id met twice is written once; id 0 is
  // left out, and a label left without ids shows "-". Labels compare byte by byte, so an
  // unknown upper-case type sorts before the mixed-case words.
  EXPECT_EQ(FormatDownstreamDependencySummary({{"recording_depletion ", 30, "", ""},
                                               {"RECORDING_STOCK", 30, "", ""},
                                               {"RECORDING_STOCK", 2, "", ""},
                                               {"ADJUSTMENT_OUT", 0, "", ""},
                                               {"ADJ_CUSTOM", 8, "", ""},
                                               {"MARKETING_DELIVERY", 100, "", ""}}),
            "ADJ_CUSTOM=8, Adjustment=-, Marketing=100, Recording=2|30");
}

TEST(TransferDownstreamSummary, UsableLabels) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"RECORDING_STOCK", "Recording"},
      {"RECORDING_DEPLETION", "Recording"},
      {"PROJECT_CHICKIN", "Chickin"},
      {"MARKETING_DELIVERY", "Marketing"},
      {"TRANSFERTOLAYING_OUT", "TransferToLaying"},
      {" stock_transfer_out", "TransferStock"},
      {"ADJUSTMENT_OUT", "Adjustment"},
      {" other ", "OTHER"}};
  for (const auto& [type, label] : cases)
    EXPECT_EQ(MapTransferDownstreamUsableLabel(type), label) << type;
}

}  // namespace
}  // namespace farm::transfer
