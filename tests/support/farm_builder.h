// Builds small farms in a test database: master data, stock rows, ledgers and purchases.
// Every call inserts rows and returns the new id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/database.h"

namespace farmtest {

// A SQL literal for test fixtures ('...' with quotes doubled, or NULL).
std::string Lit(const std::string& text);
std::string Lit(std::optional<uint64_t> id);
std::string Num(double v);

class FarmBuilder {
 public:
  explicit FarmBuilder(const TestDatabase& db);

  uint64_t Area(const std::string& name);
  uint64_t Location(const std::string& name, uint64_t area);
  // deleted_at: SQL expression or empty for a live row.
  uint64_t Kandang(const std::string& name, uint64_t location, const std::string& deleted_at = "");

  struct NewWarehouse {
    std::string name;
    std::optional<std::string> type;  // NULL when absent
    uint64_t area = 0;
    std::optional<uint64_t> location;
    std::optional<uint64_t> kandang;
    std::string deleted_at;  // SQL expression, empty for a live warehouse
  };
  uint64_t Warehouse(const NewWarehouse& w);
  // A live LOKASI warehouse of a location.
  uint64_t FarmWarehouse(const std::string& name, uint64_t area, uint64_t location);
  // A live KANDANG warehouse filed under the kandang's own location.
  uint64_t KandangWarehouse(const std::string& name, uint64_t area, uint64_t location,
                            uint64_t kandang);

  // A product of a legacy category ("RAW", "OBT", "DOC", "EGG", ...) carrying these flags.
  uint64_t Product(const std::string& name, const std::vector<std::string>& flags,
                   const std::string& category = "RAW");
  uint64_t ProductWarehouse(uint64_t product, uint64_t warehouse, std::optional<double> qty,
                            std::optional<uint64_t> placement = std::nullopt);
  // created_at: SQL expression.
  uint64_t StockLog(uint64_t product_warehouse, std::optional<double> increase,
                    std::optional<double> decrease, double stock,
                    const std::string& created_at = "now()");
  uint64_t Purchase();
  uint64_t PurchaseItem(uint64_t purchase, uint64_t product, uint64_t warehouse,
                        std::optional<uint64_t> product_warehouse, double total_qty,
                        double total_used = 0, const std::string& received = "now()");
  uint64_t StockTransfer(uint64_t from_warehouse, uint64_t to_warehouse,
                         const std::string& reason = "test", const std::string& deleted_at = "");
  // A project flock of a location with one placement of the kandang; approved "Aktif" when
  // active is true; closed_at: SQL expression or empty.
  uint64_t Placement(uint64_t area, uint64_t location, uint64_t kandang, bool active = true,
                     const std::string& closed_at = "");

  uint64_t Insert(const std::string& sql);  // "INSERT ... RETURNING id"

 private:
  const TestDatabase& db_;
  uint64_t uom_ = 0;
  uint64_t supplier_ = 0;
  int Next();  // unique across builders of one test process
};

}  // namespace farmtest
