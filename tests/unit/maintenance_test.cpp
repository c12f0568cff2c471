// The pure parts of the warehouse maintenance kit: identifier safety, list merging and the
// count lines.
#include <gtest/gtest.h>

#include "maintenance/identifiers.h"
#include "maintenance/lists.h"
#include "maintenance/reference.h"

namespace farm::maintenance {
namespace {

// This check is stricter than the FIFO one. It allows only lower-case ASCII letters, digits and
// '_', with no leading digit, and trims spaces, tabs and newlines around the name before checking.
TEST(MaintenanceIdentifiers, SafeIdentifierRules) {
  const struct {
    const char* value;
    bool safe;
  } cases[] = {
      {"stock_logs", true},
      {"_private", true},
      {"a", true},
      {"table2", true},
      {"  product_warehouse_id\t\n", true},  // surrounding white space is not part of the name
      {"", false},
      {"   ", false},
      {"2fast", false},
      {"Stock_logs", false},  // upper case
      {"stock-logs", false},
      {"stock logs", false},  // white space inside
      {"stock_logs;drop", false},
      {"\"stock_logs\"", false},
      {"stock.logs", false},
      {"stock_logs\n;", false},
      {"gudang_é", false},  // non-ASCII letter
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsSafeIdentifier(c.value), c.safe) << '"' << c.value << '"';
}

TEST(MaintenanceIdentifiers, QuotedIdentifierKeepsTheValueOrRefusesIt) {
  // The value is checked after trimming, but it is quoted exactly as given. The error message
  // carries the input text.
  EXPECT_EQ(QuotedIdentifier("purchase_items").value(), "\"purchase_items\"");
  // Tested trimmed, quoted as given.
  EXPECT_EQ(QuotedIdentifier(" purchase_items ").value(), "\" purchase_items \"");
  for (const char* bad : {"", "Purchase", "x\"; DROP TABLE y; --", "a b"}) {
    auto quoted = QuotedIdentifier(bad);
    ASSERT_FALSE(quoted.has_value()) << bad;
    EXPECT_EQ(quoted.error().message, std::string("unsafe SQL identifier: ") + bad);
  }
}

TEST(MaintenanceReferences, KeyAndFixedLists) {
  // Key joins table and column with a dot. Each fixed list comes back sorted by key, and
  // MakeReferenceSet collapses duplicate keys.
  EXPECT_EQ((Reference{"purchase_items", "warehouse_id"}).Key(), "purchase_items.warehouse_id");
  auto keys = [](const std::vector<Reference>& refs) {
    std::vector<std::string> out;
    for (const auto& r : refs)
      out.push_back(r.Key());
    return out;
  };
  EXPECT_EQ(keys(ExtraProductWarehouseRefs()),
            (std::vector<std::string>{"fifo_stock_v2_operation_log.product_warehouse_id",
                                      "fifo_stock_v2_reflow_checkpoints.product_warehouse_id",
                                      "fifo_stock_v2_shadow_allocations.product_warehouse_id",
                                      "recording_depletions.source_product_warehouse_id"}));
  EXPECT_EQ(
      keys(AllowedWarehouseRefs()),
      (std::vector<std::string>{"product_warehouses.warehouse_id", "purchase_items.warehouse_id"}));
  EXPECT_EQ(keys(BlockedWarehouseRefs()),
            (std::vector<std::string>{"stock_transfers.from_warehouse_id",
                                      "stock_transfers.to_warehouse_id"}));
  EXPECT_EQ(MakeReferenceSet({{"a", "b"}, {"a", "b"}, {"a", "c"}}), (ReferenceSet{"a.b", "a.c"}));
}

// MergeReferences unites all the lists, keeps each table and column pair once, and sorts by table,
// then by column, comparing bytes. Entries whose table or column fails the identifier check are
// dropped without an error.
TEST(MaintenanceLists, MergeReferences) {
  const struct {
    const char* name;
    std::vector<std::vector<Reference>> lists;
    std::vector<Reference> want;
  } cases[] = {
      {"nothing", {}, {}},
      {"same column twice, within and across lists, kept once",
       {{{"stock_logs", "product_warehouse_id"}, {"stock_logs", "product_warehouse_id"}},
        {{"stock_logs", "product_warehouse_id"}}},
       {{"stock_logs", "product_warehouse_id"}}},
      {"sorted by table, then column, byte by byte",
       {{{"stock_transfer_details", "source_product_warehouse_id"},
         {"stock_logs", "product_warehouse_id"}},
        {{"stock_transfer_details", "dest_product_warehouse_id"},
         {"stock_allocations", "product_warehouse_id"},
         {"stock_logs", "a_product_warehouse_id"}}},
       {{"stock_allocations", "product_warehouse_id"},
        {"stock_logs", "a_product_warehouse_id"},
        {"stock_logs", "product_warehouse_id"},
        {"stock_transfer_details", "dest_product_warehouse_id"},
        {"stock_transfer_details", "source_product_warehouse_id"}}},
      {"unsafe table or column dropped silently",
       {{{"Stock_logs", "product_warehouse_id"},
         {"stock_logs", "Product_warehouse_id"},
         {"purchase items", "warehouse_id"},
         {"", "warehouse_id"},
         {"purchase_items", "warehouse_id"}}},
       {{"purchase_items", "warehouse_id"}}},
      {"a shorter name first, '_' (0x5f) before letters",
       {{{"ab", "x"}, {"a_", "x"}, {"a", "x"}}},
       {{"a", "x"}, {"a_", "x"}, {"ab", "x"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MergeReferences(c.lists), c.want) << c.name;
}

// MergeUintSlices unites and sorts the ids and drops zeros, so lists holding only zeros merge to
// nothing. The largest 64-bit value is kept as an ordinary id.
TEST(MaintenanceLists, MergeUintSlices) {
  const struct {
    std::vector<std::vector<uint64_t>> lists;
    std::vector<uint64_t> want;
  } cases[] = {
      {{{3, 0, 1}, {1, 2}}, {1, 2, 3}},
      {{}, {}},
      {{{0, 0}, {}}, {}},
      {{{18446744073709551615ull, 7}, {7, 7, 5}}, {5, 7, 18446744073709551615ull}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MergeUintSlices(c.lists), c.want);
}

TEST(MaintenanceLists, PrintSortedCounts) {
  // An empty map prints nothing. Otherwise each key gets a line indented two spaces in key order,
  // with zero and negative counts printed like any other.
  EXPECT_EQ(PrintSortedCounts({}), "");
  EXPECT_EQ(PrintSortedCounts({{"stock_logs.product_warehouse_id", 4},
                               {"purchase_items.product_warehouse_id", 2},
                               {"fifo_stock_v2_operation_log.product_warehouse_id", 0},
                               {"stock_allocations.product_warehouse_id", -1}}),
            "  fifo_stock_v2_operation_log.product_warehouse_id=0\n"
            "  purchase_items.product_warehouse_id=2\n"
            "  stock_allocations.product_warehouse_id=-1\n"
            "  stock_logs.product_warehouse_id=4\n");
}

}  // namespace
}  // namespace farm::maintenance
