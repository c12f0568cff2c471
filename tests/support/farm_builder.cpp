/*
 * Fills a test database with linked farm rows by formatting INSERT statements as SQL text, running
 * them through TestDatabase and reading back the RETURNING id. The constructor must run before any
 * other call. It ensures the system user with id 1 that every created_by points at, and creates a
 * unit of measure and a supplier for this builder. It also adds the category codes that Product
 * looks up. Plain values are spliced in as literals through Lit and Num, while parameters meant as
 * SQL expressions (timestamps, deleted_at) go in verbatim. The process-wide counter from Next
 * keeps generated names distinct when builders share a database.
 */
#include "support/farm_builder.h"

#include <atomic>

#include <fmt/format.h>

#include "foundation/text.h"

namespace farmtest {

// Doubles each single quote, so it's becomes 'it''s'. No other character is escaped.
std::string Lit(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'')
      out += '\'';
    out += c;
  }
  return out + "'";
}

// An empty optional becomes NULL; otherwise the number is written unquoted.
std::string Lit(std::optional<uint64_t> id) {
  return id ? std::to_string(*id) : "NULL";
}

std::string Num(double v) {
  return farm::ShortestDouble(v);
}

namespace {
std::string OptNum(std::optional<double> v) {
  return v ? Num(*v) : "NULL";
}
// Empty means absent, so a live row's deleted_at becomes NULL. Anything else is inserted as raw
// SQL, so callers pass now() or an already-quoted timestamp.
std::string OrNull(const std::string& expr) {
  return expr.empty() ? "NULL" : expr;
}
}  // namespace

FarmBuilder::FarmBuilder(const TestDatabase& db) : db_(db) {
  // ON CONFLICT lets a second builder on the same database run this without error.
  db_.Exec(
      "INSERT INTO users (id, id_user, email, name) VALUES (1, 1, 'system@farm.test', 'Sistem') "
      "ON CONFLICT DO NOTHING");
  // The counter suffix keeps unit names apart when several builders share one database.
  uom_ = Insert(fmt::format(
      "INSERT INTO uoms (name, created_by) VALUES ('kg-test-{}', 1) RETURNING id", Next()));
  supplier_ = Insert("INSERT INTO suppliers (name) VALUES ('Supplier Uji') RETURNING id");
  // A category is inserted only when no live row already has that code, so a template that holds
  // them or a second builder adds no duplicates.
  for (const char* code : {"DOC", "PLT", "EGG", "RAW", "PST", "STR", "FSR", "OBT", "VTM", "KMA"}) {
    db_.Exec(fmt::format(
        "INSERT INTO product_categories (name, code, created_by) SELECT 'cat {}', '{}', 1 "
        "WHERE NOT EXISTS (SELECT 1 FROM product_categories WHERE code = '{}' AND deleted_at IS "
        "NULL)",
        code, code, code));
  }
}

// A function-local static atomic shared by all builders in the process; the first call returns 1.
int FarmBuilder::Next() {
  static std::atomic<int> serial{0};
  return ++serial;
}

// Runs an INSERT ... RETURNING id through QueryValue. A failed statement or an empty RETURNING
// gives 0; a failure is already recorded on the test by then. For example, Product with an unknown
// category inserts nothing and returns 0.
uint64_t FarmBuilder::Insert(const std::string& sql) {
  const std::string id = db_.QueryValue(sql);
  return id.empty() ? 0 : std::stoull(id);
}

uint64_t FarmBuilder::Area(const std::string& name) {
  return Insert(
      fmt::format("INSERT INTO areas (name, created_by) VALUES ({}, 1) RETURNING id", Lit(name)));
}

uint64_t FarmBuilder::Location(const std::string& name, uint64_t area) {
  return Insert(
      fmt::format("INSERT INTO locations (name, address, area_id, created_by) VALUES ({}, '-', {}, "
                  "1) RETURNING id",
                  Lit(name), area));
}

uint64_t FarmBuilder::Kandang(const std::string& name, uint64_t location,
                              const std::string& deleted_at) {
  // Each kandang gets a group of its own. The counter in the group name keeps repeated kandang
  // names from producing equal group names.
  const uint64_t group = Insert(
      fmt::format("INSERT INTO kandang_groups (name, status, location_id, pic_id, created_by) "
                  "VALUES ({}, 'ACTIVE', {}, 1, 1) RETURNING id",
                  Lit("grp " + name + " " + std::to_string(Next())), location));
  // Capacity, status and pic are fixed. deleted_at is raw SQL or NULL.
  return Insert(fmt::format(
      "INSERT INTO kandangs (name, status, location_id, kandang_group_id, capacity, pic_id, "
      "created_by, deleted_at) VALUES ({}, 'ACTIVE', {}, {}, 1000, 1, 1, {}) RETURNING id",
      Lit(name), location, group, OrNull(deleted_at)));
}

uint64_t FarmBuilder::Warehouse(const NewWarehouse& s) {
  // Optional ids go through Lit, so an absent type, location or kandang is NULL. area is always
  // written as a number, 0 when left unset.
  return Insert(
      fmt::format("INSERT INTO warehouses (name, type, area_id, location_id, kandang_id, "
                  "created_by, deleted_at) "
                  "VALUES ({}, {}, {}, {}, {}, 1, {}) RETURNING id",
                  Lit(s.name), s.type ? Lit(*s.type) : "NULL", s.area, Lit(s.location),
                  Lit(s.kandang), OrNull(s.deleted_at)));
}

uint64_t FarmBuilder::FarmWarehouse(const std::string& name, uint64_t area, uint64_t location) {
  return Warehouse({name, "LOKASI", area, location, std::nullopt, ""});
}

uint64_t FarmBuilder::KandangWarehouse(const std::string& name, uint64_t area, uint64_t location,
                                       uint64_t kandang) {
  return Warehouse({name, "KANDANG", area, location, kandang, ""});
}

uint64_t FarmBuilder::Product(const std::string& name, const std::vector<std::string>& flags,
                              const std::string& category) {
  // INSERT ... SELECT takes the lowest-id live category with that code. If there is none, no row
  // is inserted, id is 0, and the flag rows below get flagable_id 0.
  const uint64_t id = Insert(fmt::format(
      "INSERT INTO products (name, brand, uom_id, product_category_id, product_price, created_by) "
      "SELECT {}, 'Merek', {}, id, 1000, 1 FROM product_categories WHERE code = {} "
      "AND deleted_at IS NULL ORDER BY id LIMIT 1 RETURNING id",
      Lit(name), uom_, Lit(category)));
  // Flags point at the product through the pair flagable_type 'products' and flagable_id.
  for (const auto& flag : flags) {
    db_.Exec(fmt::format(
        "INSERT INTO flags (name, flagable_id, flagable_type) VALUES ({}, {}, 'products')",
        Lit(flag), id));
  }
  return id;
}

uint64_t FarmBuilder::ProductWarehouse(uint64_t product, uint64_t warehouse,
                                       std::optional<double> qty,
                                       std::optional<uint64_t> placement) {
  // placement goes into project_flock_kandang_id. A missing qty or placement is stored as NULL.
  return Insert(fmt::format(
      "INSERT INTO product_warehouses (product_id, warehouse_id, project_flock_kandang_id, qty) "
      "VALUES ({}, {}, {}, {}) RETURNING id",
      product, warehouse, Lit(placement), OptNum(qty)));
}

uint64_t FarmBuilder::StockLog(uint64_t pw, std::optional<double> increase,
                               std::optional<double> decrease, double stock,
                               const std::string& created_at) {
  // increase and decrease may be NULL, but stock is always a number. created_at is raw SQL, so a
  // fixed time must come already quoted.
  return Insert(fmt::format(
      "INSERT INTO stock_logs (product_warehouse_id, created_by, increase, decrease, stock, "
      "loggable_type, loggable_id, notes, created_at) VALUES ({}, 1, {}, {}, {}, 'TEST', 0, '', "
      "{}) "
      "RETURNING id",
      pw, OptNum(increase), OptNum(decrease), Num(stock), created_at));
}

uint64_t FarmBuilder::Purchase() {
  // Uses this builder's supplier and a counter-based number, so Next() == 3 gives 'PR-3'.
  return Insert(fmt::format(
      "INSERT INTO purchases (pr_number, supplier_id, created_by) VALUES ({}, {}, 1) RETURNING id",
      Lit("PR-" + std::to_string(Next())), supplier_));
}

uint64_t FarmBuilder::PurchaseItem(uint64_t purchase, uint64_t product, uint64_t warehouse,
                                   std::optional<uint64_t> pw, double total_qty, double total_used,
                                   const std::string& received) {
  // total_qty fills both sub_qty and total_qty. received is raw SQL.
  return Insert(fmt::format(
      "INSERT INTO purchase_items (purchase_id, product_id, warehouse_id, product_warehouse_id, "
      "received_date, sub_qty, total_qty, total_used) VALUES ({}, {}, {}, {}, {}, {}, {}, {}) "
      "RETURNING id",
      purchase, product, warehouse, Lit(pw), received, Num(total_qty), Num(total_qty),
      Num(total_used)));
}

uint64_t FarmBuilder::StockTransfer(uint64_t from, uint64_t to, const std::string& reason,
                                    const std::string& deleted_at) {
  // {:05} zero-pads the counter, so Next() == 7 gives 'TEST-00007'.
  return Insert(fmt::format(
      "INSERT INTO stock_transfers (movement_number, from_warehouse_id, to_warehouse_id, "
      "transfer_date, reason, created_by, deleted_at) VALUES ({}, {}, {}, now(), {}, 1, {}) "
      "RETURNING id",
      Lit(fmt::format("TEST-{:05}", Next())), from, to, Lit(reason), OrNull(deleted_at)));
}

uint64_t FarmBuilder::Placement(uint64_t area, uint64_t location, uint64_t kandang, bool active,
                                const std::string& closed_at) {
  // Creates a LAYER flock, then an approval that marks it active (step 2, 'Aktif') or only
  // submitted (step 1, 'Pengajuan'), then period 1 of the kandang under it. The id returned is the
  // project_flock_kandangs row, not the flock.
  const uint64_t flock = Insert(fmt::format(
      "INSERT INTO project_flocks (flock_name, area_id, category, location_id, created_by) "
      "VALUES ({}, {}, 'LAYER', {}, 1) RETURNING id",
      Lit("Flock " + std::to_string(Next())), area, location));
  db_.Exec(fmt::format(
      "INSERT INTO approvals (approvable_type, approvable_id, step_number, step_name, action) "
      "VALUES ('PROJECT_FLOCKS', {}, {}, {}, 'APPROVED')",
      flock, active ? 2 : 1, active ? "'Aktif'" : "'Pengajuan'"));
  return Insert(fmt::format(
      "INSERT INTO project_flock_kandangs (project_flock_id, kandang_id, period, closed_at) "
      "VALUES ({}, {}, 1, {}) RETURNING id",
      flock, kandang, OrNull(closed_at)));
}

}  // namespace farmtest
