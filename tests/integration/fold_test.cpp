// relinker and coopfold run as programs against small farms: the plan rules, the prechecks,
// the apply with its verification, the reports, and what sets coopfold apart.
#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "support/database.h"
#include "support/farm_builder.h"
#include "support/maintenance_fixture.h"
#include "support/program.h"

namespace {

using farmtest::DbTest;
using farmtest::FarmBuilder;
using farmtest::JsonDocument;
using farmtest::ReportText;
using farmtest::RunProgram;

std::string S(uint64_t v) {
  return std::to_string(v);
}

class Fold : public DbTest {
 protected:
  farmtest::ProgramResult Run(const std::string& program, const std::vector<std::string>& args) {
    return RunProgram(program, args, db_->ToolEnv());
  }
  nlohmann::ordered_json Json(const std::string& program, std::vector<std::string> args) {
    args.push_back("--output=json");
    auto r = Run(program, args);
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    const std::string doc = JsonDocument(r.out);
    if (doc.empty())
      return nlohmann::ordered_json::object();
    return nlohmann::ordered_json::parse(doc);
  }
  std::vector<uint64_t> Survivors(const nlohmann::ordered_json& doc) {
    std::vector<uint64_t> out;
    for (const auto& row : doc["rows"])
      out.push_back(row["survivor_pw_id"].get<uint64_t>());
    return out;
  }
};

// Cikajang: a farm warehouse and three kandangs. Kandang 1's warehouse is filed under Garut
// (wrong location), Kandang 2's under Cikajang (right), Kandang 3's has no location. Garut has
// two farm warehouses (the lower id is the target; one typed in lower case); Sukabumi none.
class FoldFarm : public Fold {
 protected:
  void SetUp() override {
    Fold::SetUp();
    FarmBuilder f(*db_);
    area_ = f.Area("Jawa Barat");
    cikajang_ = f.Location("Cikajang", area_);
    garut_ = f.Location("Garut", area_);
    sukabumi_ = f.Location("Sukabumi", area_);
    k1_ = f.Kandang("Kandang 1", cikajang_);
    k2_ = f.Kandang("Kandang 2", cikajang_);
    k3_ = f.Kandang("Kandang 3", cikajang_);
    const auto k_gone = f.Kandang("Kandang Lama", cikajang_, "now()");
    const auto k_suka = f.Kandang("Kandang Sukabumi", sukabumi_);
    const auto k_garut = f.Kandang("Kandang Garut", garut_);
    f.Warehouse({"Farm Lama", "LOKASI", area_, cikajang_, std::nullopt, "now()"});
    farm_ = f.FarmWarehouse("Gudang Farm Cikajang", area_, cikajang_);
    garut_farm_ = f.Warehouse({"Gudang Garut Utama", "lokasi", area_, garut_, std::nullopt, ""});
    f.FarmWarehouse("Gudang Garut Dua", area_, garut_);
    wrong_ = f.Warehouse({"Gudang K1", "KANDANG", area_, garut_, k1_, ""});
    right_ = f.KandangWarehouse("Gudang K2", area_, cikajang_, k2_);
    nowhere_ = f.Warehouse({"Gudang K3", "", area_, std::nullopt, k3_, ""});
    f.Warehouse({"Gudang Kandang Lama", "KANDANG", area_, garut_, k_gone, ""});
    f.Warehouse({"Gudang Terhapus", "KANDANG", area_, garut_, k1_, "now()"});
    suka_ = f.KandangWarehouse("Gudang Sukabumi", area_, sukabumi_, k_suka);
    garut_kw_ = f.KandangWarehouse("Gudang Kandang Garut", area_, garut_, k_garut);

    pakan_ = f.Product("Pakan Starter", {"Pakan", "STARTER"});
    ovk_ = f.Product("Obat", {"ovk"});
    both_ = f.Product("Campuran", {"PAKAN", "OVK"});
    telur_ = f.Product("Telur", {"TELUR"}, "EGG");
    placement_ = f.Placement(area_, cikajang_, k1_);

    // Wrong warehouse: pakan (absorbed by the farm's pakan row), ovk (no farm row), telur (not
    // planned), campuran (two flags), pakan of a placement (the farm has it without).
    w_pakan_ = f.ProductWarehouse(pakan_, wrong_, 60);
    w_ovk_ = f.ProductWarehouse(ovk_, wrong_, 12);
    w_telur_ = f.ProductWarehouse(telur_, wrong_, 9);
    w_both_ = f.ProductWarehouse(both_, wrong_, 3);
    w_pfk_ = f.ProductWarehouse(pakan_, wrong_, 4, placement_);
    farm_pakan_ = f.ProductWarehouse(pakan_, farm_, 70);
    nowhere_ovk_ = f.ProductWarehouse(ovk_, nowhere_, 1);
    right_pakan_ = f.ProductWarehouse(pakan_, right_, 8);
    f.ProductWarehouse(pakan_, suka_, 5);
    f.ProductWarehouse(pakan_, garut_kw_, 6);
  }
  uint64_t area_ = 0, cikajang_ = 0, garut_ = 0, sukabumi_ = 0, k1_ = 0, k2_ = 0, k3_ = 0;
  uint64_t farm_ = 0, garut_farm_ = 0, wrong_ = 0, right_ = 0, nowhere_ = 0, suka_ = 0,
           garut_kw_ = 0;
  uint64_t pakan_ = 0, ovk_ = 0, both_ = 0, telur_ = 0, placement_ = 0;
  uint64_t w_pakan_ = 0, w_ovk_ = 0, w_telur_ = 0, w_both_ = 0, w_pfk_ = 0, farm_pakan_ = 0,
           nowhere_ovk_ = 0, right_pakan_ = 0;
};

TEST_F(FoldFarm, RelinkerPlansWrongLocationWarehousesOnly) {
  auto doc = Json("relinker", {});
  // Gudang K1 (filed under Garut) and Gudang K3 (no location) are wrong; K2 and the Garut
  // kandang's warehouse are where they belong; the soft-deleted ones are never planned.
  EXPECT_EQ(Survivors(doc),
            (std::vector<uint64_t>{w_pakan_, w_ovk_, w_both_, w_both_, w_pfk_, nowhere_ovk_}));
  const auto& first = doc["rows"][0];
  EXPECT_EQ(first["wrong_warehouse_id"], wrong_);
  EXPECT_EQ(first["correct_warehouse_id"], farm_);
  EXPECT_EQ(first["absorbed_pw_id"], farm_pakan_);
  EXPECT_EQ(first["absorbed_current_qty"], 70);
  EXPECT_FALSE(doc["rows"][1].contains("absorbed_pw_id"));
  EXPECT_FALSE(doc["rows"][4].contains("absorbed_pw_id"));  // the farm has no row of that placement
  EXPECT_EQ(doc["rows"][4]["project_flock_kandang_id"], placement_);
  EXPECT_EQ(doc["summary"]["wrong_warehouses"], 2);
  EXPECT_EQ(doc["summary"]["needs_reflow_product_warehouses"], 1);
}

TEST_F(FoldFarm, TargetIsTheLowestLiveLokasiWarehouseAnyCase) {
  // Move Kandang 1 to Garut: its warehouse filed under Garut is now right, and Gudang K3 of
  // Kandang 3 (no location) stays wrong.
  Sql("UPDATE kandangs SET location_id = " + S(garut_) + " WHERE id = " + S(k3_));
  auto doc = Json("relinker", {});
  ASSERT_EQ(doc["rows"].size(), 6u);
  EXPECT_EQ(doc["rows"][5]["wrong_warehouse_id"], nowhere_);
  EXPECT_EQ(doc["rows"][5]["correct_warehouse_id"], garut_farm_);
}

TEST_F(FoldFarm, AllocatedStockIsLeftOutUnlessAllowed) {
  FarmBuilder f(*db_);
  const auto purchase = f.Purchase();
  const auto item = f.PurchaseItem(purchase, pakan_, wrong_, w_pakan_, 60, 10);
  Sql("INSERT INTO stock_allocations (product_warehouse_id, stockable_type, stockable_id, "
      "usable_type, usable_id, qty, status, allocation_purpose) VALUES (" +
      S(w_pakan_) + ", 'PURCHASE_ITEMS', " + S(item) +
      ", 'RECORDING_STOCK', 1, 10, 'ACTIVE', 'CONSUME')");
  // Every pakan row of that warehouse is held back (the test is per product).
  EXPECT_EQ(Survivors(Json("relinker", {})),
            (std::vector<uint64_t>{w_ovk_, w_both_, w_both_, nowhere_ovk_}));
  // Allowed: one row per survivor, the allocated ones after the others.
  EXPECT_EQ(Survivors(Json("relinker", {"--allow-moving-allocated-stocks"})),
            (std::vector<uint64_t>{w_ovk_, w_both_, nowhere_ovk_, w_pakan_, w_pfk_}));
  // A released or soft-deleted allocation holds nothing back.
  Sql("UPDATE stock_allocations SET deleted_at = now()");
  EXPECT_EQ(Survivors(Json("relinker", {})).front(), w_pakan_);
}

TEST_F(FoldFarm, FiltersBindAreaThenLocation) {
  auto r = Run("relinker", {"--kandang-location-name", "Cikajang", "--area-name", " Jawa Barat "});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("AND a.name = 'Jawa Barat' AND kl.name = 'Cikajang'"), std::string::npos);
  auto none = Run("relinker", {"--area-name", "jawa barat"});
  EXPECT_EQ(ReportText(none.out),
            "No misplaced PAKAN/OVK stocks found in wrong-location warehouses\n");
  // An empty plan never inspects the catalogue.
  EXPECT_EQ(none.out.find("pg_constraint"), std::string::npos);
}

TEST_F(FoldFarm, PrechecksStopBeforeAnyChange) {
  FarmBuilder f(*db_);
  const std::string before = farmtest::DataFingerprint(*db_);
  const auto transfer = f.StockTransfer(farm_, wrong_);
  auto blocked = Run("relinker", {"--apply"});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_NE(blocked.err.find("precheck failed: found 1 rows in stock_transfers.to_warehouse_id "
                             "referencing the wrong warehouse ids; aborting"),
            std::string::npos)
      << blocked.err;
  // Without the soft delete the transfer is no obstacle, and it keeps its warehouse.
  auto kept = Run("relinker", {"--apply", "--delete-wrong-warehouses=false",
                               "--kandang-location-name=Nowhere"});
  EXPECT_EQ(kept.status, 0);
  Sql("DELETE FROM stock_transfers WHERE id = " + S(transfer));
  EXPECT_EQ(farmtest::DataFingerprint(*db_), before);

  const auto purchase = f.Purchase();
  f.PurchaseItem(purchase, telur_, wrong_, w_telur_, 1);
  const auto clash = f.PurchaseItem(purchase, telur_, farm_, std::nullopt, 1);
  const std::string with_items = farmtest::DataFingerprint(*db_);
  auto collision = Run("relinker", {"--apply"});
  EXPECT_NE(collision.err.find("precheck failed: found 1 purchase_item uniqueness collisions on "
                               "(purchase_id, product_id, warehouse_id); aborting"),
            std::string::npos)
      << collision.err;
  EXPECT_EQ(farmtest::DataFingerprint(*db_), with_items);
  Sql("DELETE FROM purchase_items WHERE id = " + S(clash));

  Sql("INSERT INTO fifo_stock_v2_reflow_checkpoints (product_warehouse_id) VALUES (" +
      S(farm_pakan_) + ")");
  const std::string with_checkpoint = farmtest::DataFingerprint(*db_);
  auto inflight = Run("relinker", {"--apply"});
  EXPECT_NE(inflight.err.find("precheck failed: found 1 in-flight FIFO rows in "
                              "fifo_stock_v2_reflow_checkpoints for affected product warehouses; "
                              "aborting"),
            std::string::npos)
      << inflight.err;
  EXPECT_EQ(farmtest::DataFingerprint(*db_), with_checkpoint);
}

TEST_F(FoldFarm, ApplyRepointsEveryReferenceAndVerifies) {
  FarmBuilder f(*db_);
  // Every product-warehouse column points at the absorbed farm row once.
  auto refs = farmtest::InsertOneReferencePerColumn(f, farm_pakan_, pakan_, farm_, placement_);
  Sql("DELETE FROM fifo_stock_v2_reflow_checkpoints; DELETE FROM "
      "fifo_stock_v2_shadow_allocations;");
  // Ledgers of both rows, with equal timestamps across them.
  const auto l1 = f.StockLog(w_pakan_, 60, std::nullopt, 60, "'2024-01-01 10:00'");
  const auto l2 = f.StockLog(farm_pakan_, 70, std::nullopt, 70, "'2024-01-01 10:00'");
  const auto l3 = f.StockLog(farm_pakan_, std::nullopt, 5, 65, "'2024-01-02 10:00'");
  // The absorbed row's recording consumed 30 so far.
  Sql("UPDATE recording_stocks SET usage_qty = 30 WHERE product_warehouse_id = " + S(farm_pakan_));
  const auto purchase = f.Purchase();
  const auto lot = f.PurchaseItem(purchase, pakan_, wrong_, w_pakan_, 100, 0, "'2024-01-01'");

  auto r = Run("relinker", {"--apply", "--output=json"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  auto doc = nlohmann::ordered_json::parse(JsonDocument(r.out));
  const auto& summary = doc["summary"];
  EXPECT_EQ(summary["deleted_product_warehouses"], 1);
  EXPECT_EQ(summary["soft_deleted_warehouses"], 2);
  for (const auto& ref : refs) {
    if (ref.Table.starts_with("fifo_stock_v2_reflow") ||
        ref.Table.starts_with("fifo_stock_v2_shadow"))
      continue;
    EXPECT_EQ(farmtest::ReferencedValue(*db_, ref), S(w_pakan_)) << ref.Key();
    EXPECT_GE(summary["updated_pw_refs"].value(ref.Key(), 0), 1) << ref.Key();
  }
  EXPECT_EQ(Value("SELECT COUNT(*) FROM product_warehouses WHERE id = " + S(farm_pakan_)), "0");
  // Survivors and every other row of the wrong warehouses now sit in the target warehouse.
  EXPECT_EQ(Rows("SELECT id, warehouse_id FROM product_warehouses WHERE id IN (" + S(w_pakan_) +
                 "," + S(w_telur_) + "," + S(nowhere_ovk_) + ") ORDER BY id"),
            S(w_pakan_) + "|" + S(farm_) + "\n" + S(w_telur_) + "|" + S(farm_) + "\n" +
                S(nowhere_ovk_) + "|" + S(farm_));
  EXPECT_EQ(summary["updated_warehouse_refs"]["product_warehouses.warehouse_id"], 6);
  EXPECT_EQ(Value("SELECT warehouse_id FROM purchase_items WHERE id = " + S(lot)), S(farm_));
  // The merged ledger carries running balances in created_at, then id order.
  EXPECT_EQ(Value("SELECT string_agg(stock::text, ',' ORDER BY id) FROM stock_logs WHERE id IN (" +
                  S(l1) + "," + S(l2) + "," + S(l3) + ")"),
            "60.000,130.000,125.000");
  // The engine recounted the survivor from its lots: 100 received, the merged recording's 30
  // re-allocated.
  EXPECT_EQ(Value("SELECT total_used FROM purchase_items WHERE id = " + S(lot)), "30.000");
  EXPECT_EQ(Value("SELECT SUM(qty) FROM stock_allocations WHERE status = 'ACTIVE'"), "30.000");
  EXPECT_EQ(Value("SELECT qty FROM product_warehouses WHERE id = " + S(w_pakan_)), "70.000");
  // Soft-deleted together, one instant for both columns; an already deleted warehouse stays.
  EXPECT_EQ(Value("SELECT COUNT(DISTINCT deleted_at) FROM warehouses WHERE id IN (" + S(wrong_) +
                  "," + S(nowhere_) + ") AND deleted_at = updated_at"),
            "1");
  // A second run finds nothing.
  EXPECT_EQ(ReportText(Run("relinker", {}).out),
            "No misplaced PAKAN/OVK stocks found in wrong-location warehouses\n");
}

TEST_F(FoldFarm, WithoutFlagGroupTheSurvivorKeepsBothQuantities) {
  // No active PAKAN group: the engine cannot recount the survivor, so the absorbed row's
  // quantity moves with its ledger.
  Sql("UPDATE fifo_stock_v2_flag_groups SET is_active = false WHERE code = 'PAKAN'");
  auto r = Run("relinker", {"--apply", "--kandang-location-name=Cikajang"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Value("SELECT qty FROM product_warehouses WHERE id = " + S(w_pakan_)), "130.000");
  EXPECT_EQ(Value("SELECT qty FROM product_warehouses WHERE id = " + S(w_ovk_)), "12.000");
}

TEST_F(FoldFarm, KeepingTheWrongWarehouses) {
  auto r = Run("relinker", {"--apply", "--delete-wrong-warehouses=false", "--output=json"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto doc = nlohmann::ordered_json::parse(JsonDocument(r.out));
  EXPECT_FALSE(doc["summary"].contains("soft_deleted_warehouses"));
  EXPECT_EQ(Value("SELECT COUNT(*) FROM warehouses WHERE deleted_at IS NULL AND id IN (" +
                  S(wrong_) + "," + S(nowhere_) + ")"),
            "2");
}

TEST_F(FoldFarm, FailuresInsideTheApplyLeaveTheDatabaseAsItWas) {
  // The absorbed row's recording holds an allocation of a lot type no rule knows: once it is
  // the survivor's, the survivor's reflow fails.
  FarmBuilder f(*db_);
  farmtest::InsertOneReferencePerColumn(f, farm_pakan_, pakan_, farm_, placement_);
  Sql("DELETE FROM fifo_stock_v2_reflow_checkpoints; DELETE FROM "
      "fifo_stock_v2_shadow_allocations;");
  Sql("INSERT INTO stock_allocations (product_warehouse_id, stockable_type, stockable_id, "
      "usable_type, usable_id, qty, status, allocation_purpose) SELECT " +
      S(farm_pakan_) +
      ", 'MYSTERY', 1, 'RECORDING_STOCK', rs.id, 1, 'ACTIVE', 'CONSUME' FROM recording_stocks rs "
      "WHERE rs.product_warehouse_id = " +
      S(farm_pakan_));
  const std::string before = farmtest::DataFingerprint(*db_);
  auto r = Run("relinker", {"--apply"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("apply failed: reflow product_warehouse " + S(w_pakan_) +
                       ": missing stockable route rule for type MYSTERY"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("Summary:"), std::string::npos);
  EXPECT_EQ(farmtest::DataFingerprint(*db_), before);

  // A rewrite that the database refuses names the move it refused, as if every move ran alone.
  Sql("DELETE FROM stock_allocations WHERE stockable_type = 'MYSTERY'");
  Sql("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "RAISE EXCEPTION 'no moves here'; END $$; "
      "CREATE TRIGGER refuse BEFORE UPDATE ON marketing_products FOR EACH ROW "
      "EXECUTE FUNCTION refuse();");
  const std::string before_refusal = farmtest::DataFingerprint(*db_);
  auto refused = Run("relinker", {"--apply"});
  EXPECT_NE(refused.err.find("apply failed: move marketing_products.product_warehouse_id from pw " +
                             S(farm_pakan_) + " to " + S(w_pakan_) +
                             ": ERROR: no moves here (SQLSTATE P0001)"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(farmtest::DataFingerprint(*db_), before_refusal);
  Sql("DROP TRIGGER refuse ON marketing_products");
  Sql("CREATE TRIGGER refuse BEFORE UPDATE OF warehouse_id ON product_warehouses FOR EACH ROW "
      "WHEN (NEW.id = " +
      S(w_ovk_) + ") EXECUTE FUNCTION refuse();");
  auto survivor = Run("relinker", {"--apply"});
  EXPECT_NE(survivor.err.find("apply failed: update survivor product_warehouse " + S(w_ovk_) +
                              " -> warehouse " + S(farm_) + ": ERROR: no moves here"),
            std::string::npos)
      << survivor.err;
  EXPECT_EQ(farmtest::DataFingerprint(*db_), before_refusal);
  Sql("DROP TRIGGER refuse ON product_warehouses");

  // Rows that appear behind the rewrite make the verification fail, and everything goes.
  Sql("CREATE FUNCTION sneak() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "INSERT INTO product_warehouses (product_id, warehouse_id, qty) VALUES (" +
      S(ovk_) + ", " + S(wrong_) +
      ", 1); RETURN NEW; END $$; "
      "CREATE TRIGGER sneak AFTER UPDATE OF deleted_at ON warehouses FOR EACH STATEMENT "
      "EXECUTE FUNCTION sneak();");
  const std::string before_verify = farmtest::DataFingerprint(*db_);
  auto v = Run("relinker", {"--apply"});
  EXPECT_EQ(v.status, 1);
  EXPECT_NE(v.err.find("apply failed: verification failed: 1 rows still point to wrong warehouses "
                       "via product_warehouses.warehouse_id"),
            std::string::npos)
      << v.err;
  EXPECT_EQ(farmtest::DataFingerprint(*db_), before_verify);
}

TEST_F(FoldFarm, CoopfoldFoldsEveryKandangWarehouseAndNamesPassedOverLocations) {
  auto dry = Run("coopfold", {"--output=json"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_TRUE(dry.err.starts_with(
      "WARN: location Sukabumi (area Jawa Barat) has kandang warehouses but no farm (LOKASI) "
      "warehouse; passed over\nplan fingerprint: "))
      << dry.err;
  auto doc = nlohmann::ordered_json::parse(JsonDocument(dry.out));
  std::set<uint64_t> sources;
  for (const auto& row : doc["rows"])
    sources.insert(row["kandang_warehouse_id"].get<uint64_t>());
  // The right-location warehouse is planned too, and the Garut kandang's with Garut's target.
  EXPECT_EQ(sources, (std::set<uint64_t>{wrong_, right_, nowhere_, garut_kw_}));
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc["summary"].items())
    keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "plan_rows", "kandang_warehouses", "survivor_product_warehouses",
                      "absorbed_product_warehouses", "needs_reflow_product_warehouses"}));
  // Skipping incomplete locations changes nothing: they yield no rows either way.
  auto skipping = Json("coopfold", {"--skip-incomplete-locations"});
  EXPECT_EQ(skipping["rows"].size(), doc["rows"].size());

  FarmBuilder f(*db_);
  f.StockTransfer(right_, farm_);
  auto blocked = Run("coopfold", {"--apply"});
  EXPECT_NE(blocked.err.find("precheck failed: found 1 rows in stock_transfers.from_warehouse_id "
                             "referencing the kandang warehouse ids; aborting"),
            std::string::npos)
      << blocked.err;
  auto applied = Run("coopfold", {"--apply", "--skip-blocked-refs-check"});
  ASSERT_EQ(applied.status, 0) << applied.err;
  EXPECT_NE(applied.out.find("kandang_whs=4 "), std::string::npos);
  EXPECT_NE(applied.out.find("soft_deleted_warehouses=4\n"), std::string::npos);
  // The transfer still points at the soft-deleted kandang warehouse.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM stock_transfers WHERE from_warehouse_id = " + S(right_)),
            "1");
  EXPECT_EQ(Value("SELECT warehouse_id FROM product_warehouses WHERE id = " + S(right_pakan_)),
            S(farm_));
  auto again = Run("coopfold", {});
  EXPECT_NE(ReportText(again.out).find("No kandang-level PAKAN/OVK stocks found to consolidate\n"),
            std::string::npos);
  EXPECT_NE(again.err.find("Sukabumi"), std::string::npos);
}

TEST_F(Fold, BadFlags) {
  auto r = Run("coopfold", {"--output=csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("invalid flags: unsupported --output=csv"), std::string::npos);
  auto unknown = Run("coopfold", {"--allow-moving-allocated-stocks"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("flag provided but not defined: -allow-moving-allocated-stocks"),
            std::string::npos);
}

}  // namespace
