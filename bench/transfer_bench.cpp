// transfer_bench: system transfers and their deletion through the transfer service on a
// generated farm (bench/generate_farm.sql).
//
//   transfer_bench --db=NAME --phase create [--products P] [--transfers N] [--trace]
//   transfer_bench --db=NAME --phase delete [--trace]
//
// create: N transfers of P products each between live farm (LOKASI) warehouses, each from one
// farm warehouse to the farm warehouse next to it in id order, 0.5 of every product (the
// stock row the service resolves: the oldest shared row, with at least 10 on hand), dated
// after the farm's activity. A source warehouse holding fewer than P such rows is topped up
// before the clock starts with bench products (PAKAN, one purchased lot of 1000 each), since
// the farm has fewer products than a 20-product transfer needs. Prints transfers per second
// and the statements sent per transfer and per moved product.
// delete: every transfer the create phase made (reason "BENCH_TRANSFER|..."), newest first,
// through DeleteSystemTransfer; prints deletions per second and statements per transfer and
// per deleted line.
// The last line of either phase is "result: key=value ..." for bench/transfer_bench.sh.
// Connects with PGHOST, PGPORT, PGUSER and PGPASSWORD. Exit status 0, 1 on an error, 2 for
// bad arguments.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_support.h"
#include "dataaccess/session.h"
#include "fifo/service.h"
#include "foundation/error.h"
#include "foundation/flags.h"
#include "foundation/timefmt.h"
#include "transfer/service.h"

namespace {

namespace db = farm::db;
using farm::Result;
using farm::Status;

constexpr const char* kReason = "BENCH_TRANSFER";
constexpr double kMoved = 0.5;
constexpr double kMinimumOnHand = 10;

struct Options {
  std::string phase;
  int64_t products = 1;
  int64_t transfers = 40;
  bool trace = false;
  std::string dbname;
};

[[noreturn]] void Die(const std::string& what, const farm::Error& error) {
  farmbench::Die("transfer_bench", what, error);
}

// A live farm warehouse and the products the service would move from it.
struct Source {
  uint64_t warehouse_id = 0;
  uint64_t destination_id = 0;
  std::vector<uint64_t> products;
};

Result<std::vector<uint64_t>> Ids(const db::Handle& h, const std::string& sql,
                                  const db::Params& params = {}) {
  TRY_ASSIGN(const db::Rows rows, h.Query(sql, params));
  return db::ScanAll<uint64_t>(rows, [](const db::Row& r) { return r.Get<uint64_t>("id"); });
}

// Farm warehouses in id order, each sending to the next (the last to the first), with the
// products whose resolved stock row holds enough.
Result<std::vector<Source>> LoadSources(const db::Handle& h) {
  TRY_ASSIGN(const auto warehouses,
             Ids(h,
                 "SELECT id FROM warehouses WHERE UPPER(COALESCE(type, '')) = 'LOKASI' "
                 "AND deleted_at IS NULL AND kandang_id IS NULL ORDER BY id"));
  std::vector<Source> sources;
  if (warehouses.size() < 2)
    return sources;
  for (size_t i = 0; i < warehouses.size(); ++i) {
    Source s;
    s.warehouse_id = warehouses[i];
    s.destination_id = warehouses[(i + 1) % warehouses.size()];
    TRY_ASSIGN(s.products,
               Ids(h,
                   "SELECT product_id AS id FROM (SELECT DISTINCT ON (product_id) product_id, "
                   "qty FROM product_warehouses WHERE warehouse_id = ? "
                   "AND project_flock_kandang_id IS NULL ORDER BY product_id, id) r "
                   "WHERE qty >= ? ORDER BY product_id",
                   {s.warehouse_id, kMinimumOnHand}));
    if (!s.products.empty())
      sources.push_back(std::move(s));
  }
  return sources;
}

// Bench products (PAKAN) stocked in the sources that hold fewer than `products` rows.
Status TopUp(const db::Handle& tx, std::vector<Source>& sources, size_t used, int64_t products) {
  std::vector<uint64_t> bench_products;
  for (size_t i = 0; i < used && i < sources.size(); ++i) {
    Source& s = sources[i];
    if (static_cast<int64_t>(s.products.size()) >= products)
      continue;
    TRY_ASSIGN(const uint64_t purchase,
               db::Scalar<uint64_t>(tx,
                                    "INSERT INTO purchases (pr_number, supplier_id, created_by) "
                                    "VALUES (?, (SELECT MIN(id) FROM suppliers), 1) RETURNING id",
                                    {fmt::format("PR-BENCH-{}", s.warehouse_id)}));
    for (size_t n = 0; static_cast<int64_t>(s.products.size()) < products; ++n) {
      while (bench_products.size() <= n) {
        TRY_ASSIGN(const uint64_t product,
                   db::Scalar<uint64_t>(
                       tx,
                       "INSERT INTO products (name, brand, uom_id, product_category_id, "
                       "product_price, created_by) SELECT ?, 'Bench', MIN(u.id), "
                       "(SELECT MIN(id) FROM product_categories WHERE code = 'STR'), 8000, 1 "
                       "FROM uoms u RETURNING id",
                       {fmt::format("Pakan Bench {:02d}", bench_products.size() + 1)}));
        TRY(
            tx.Exec("INSERT INTO flags (name, flagable_id, flagable_type) VALUES ('PAKAN', ?, "
                    "'products'), ('STARTER', ?, 'products')",
                    {product, product}));
        bench_products.push_back(product);
      }
      const uint64_t product = bench_products[n];
      TRY_ASSIGN(const uint64_t pw,
                 db::Scalar<uint64_t>(tx,
                                      "INSERT INTO product_warehouses (product_id, warehouse_id, "
                                      "qty) VALUES (?, ?, 1000) RETURNING id",
                                      {product, s.warehouse_id}));
      TRY(
          tx.Exec("INSERT INTO purchase_items (purchase_id, product_id, warehouse_id, "
                  "product_warehouse_id, received_date, sub_qty, total_qty, total_used) VALUES "
                  "(?, ?, ?, ?, '2024-01-01 08:00:00+07', 1000, 1000, 0)",
                  {purchase, product, s.warehouse_id, pw}));
      TRY(
          tx.Exec("INSERT INTO stock_logs (product_warehouse_id, created_by, increase, decrease, "
                  "stock, loggable_type, loggable_id, notes, created_at) VALUES (?, 1, 1000, 0, "
                  "1000, 'PURCHASE', ?, 'bench stock', '2024-01-01 08:00:00+07')",
                  {pw, purchase}));
      s.products.push_back(product);
    }
  }
  return farm::Ok();
}

struct Figures {
  double seconds = 0;
  uint64_t statements = 0;
};

template <class F>
Figures Measure(db::Session& session, bool trace, F&& run) {
  const uint64_t before = session.StatementCount();
  if (trace)
    session.SetTrace(stderr);
  const auto started = std::chrono::steady_clock::now();
  run();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  session.SetTrace(nullptr);
  return {seconds, session.StatementCount() - before};
}

int Create(db::Session& session, const Options& o) {
  const db::Handle root = session.Root();
  auto sources = LoadSources(root);
  if (!sources)
    Die("load the farm warehouses", sources.error());
  if (sources->empty()) {
    std::fprintf(stderr, "transfer_bench: no farm warehouses to transfer between\n");
    return 1;
  }
  const size_t used = std::min(sources->size(), static_cast<size_t>(o.transfers));
  if (auto topped = db::Transaction(
          root, [&](db::Handle tx) { return TopUp(tx, *sources, used, o.products); });
      !topped) {
    Die("stock bench products", topped.error());
  }
  farm::transfer::TransferService service(root, farm::fifo::NewFifoStockV2Service(root));
  const farm::Timestamp date(std::chrono::sys_days(std::chrono::year(2024) / 12 / 31));

  int64_t made = 0;
  const Figures f = Measure(session, o.trace, [&] {
    for (int64_t k = 0; k < o.transfers; ++k) {
      const Source& s = (*sources)[static_cast<size_t>(k) % used];
      farm::transfer::SystemTransferRequest r;
      r.TransferReason = fmt::format("{}|products={}|n={}", kReason, o.products, k);
      r.TransferDate = date;
      r.SourceWarehouseID = s.warehouse_id;
      r.DestinationWarehouseID = s.destination_id;
      r.ActorID = 1;
      r.StockLogNotes = "[bench] transfer";
      // One-product transfers walk through the source's products; larger ones take the first.
      const size_t round = static_cast<size_t>(k) / used;
      for (int64_t p = 0; p < o.products; ++p) {
        const size_t at = o.products == 1 ? round % s.products.size() : static_cast<size_t>(p);
        r.Products.push_back({s.products[at], kMoved, 0});
      }
      auto created = service.CreateSystemTransfer(r);
      if (!created)
        Die(fmt::format("transfer {} from warehouse {}", k, s.warehouse_id), created.error());
      ++made;
    }
  });
  const double moved = static_cast<double>(made * o.products);
  fmt::print("created {} transfers of {} products in {:.2f} s\n", made, o.products, f.seconds);
  fmt::print(
      "result: phase=create products={} transfers={} wall_s={:.2f} transfers_per_s={:.1f} "
      "statements={} statements_per_transfer={:.1f} statements_per_product={:.1f} peak_kb={}\n",
      o.products, made, f.seconds, static_cast<double>(made) / f.seconds, f.statements,
      static_cast<double>(f.statements) / static_cast<double>(made),
      static_cast<double>(f.statements) / moved, farmbench::PeakRssKb());
  return 0;
}

int Delete(db::Session& session, const Options& o) {
  const db::Handle root = session.Root();
  auto transfers = Ids(root,
                       "SELECT id FROM stock_transfers WHERE deleted_at IS NULL AND reason LIKE ? "
                       "ORDER BY id DESC",
                       {std::string(kReason) + "|%"});
  if (!transfers)
    Die("find the bench transfers", transfers.error());
  auto lines = db::Scalar<int64_t>(
      root,
      "SELECT COUNT(*) FROM stock_transfer_details d JOIN stock_transfers t ON t.id = "
      "d.stock_transfer_id WHERE t.deleted_at IS NULL AND d.deleted_at IS NULL AND t.reason "
      "LIKE ?",
      {std::string(kReason) + "|%"});
  if (!lines)
    Die("count the bench transfer lines", lines.error());
  if (transfers->empty()) {
    std::fprintf(stderr, "transfer_bench: no bench transfers to delete\n");
    return 1;
  }
  farm::transfer::TransferService service(root, farm::fifo::NewFifoStockV2Service(root));
  const Figures f = Measure(session, o.trace, [&] {
    for (const uint64_t id : *transfers) {
      if (auto deleted = service.DeleteSystemTransfer(id, 1); !deleted)
        Die(fmt::format("delete transfer {}", id), deleted.error());
    }
  });
  const auto n = static_cast<double>(transfers->size());
  fmt::print("deleted {} transfers ({} lines) in {:.2f} s\n", transfers->size(), *lines, f.seconds);
  fmt::print(
      "result: phase=delete products={:.0f} transfers={} wall_s={:.2f} transfers_per_s={:.1f} "
      "statements={} statements_per_transfer={:.1f} statements_per_product={:.1f} peak_kb={}\n",
      static_cast<double>(*lines) / n, transfers->size(), f.seconds, n / f.seconds, f.statements,
      static_cast<double>(f.statements) / n,
      static_cast<double>(f.statements) / static_cast<double>(*lines), farmbench::PeakRssKb());
  return 0;
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  farm::FlagSet flags("transfer_bench");
  flags.String("db", &o.dbname, "", "Database to run in (on the server of the PG* environment)");
  flags.String("phase", &o.phase, "", "create or delete");
  flags.Int("products", &o.products, 1, "Products per transfer (create)");
  flags.Int("transfers", &o.transfers, 40, "Number of transfers (create)");
  flags.Bool("trace", &o.trace, false, "Write every statement with its time to standard error");
  farm::ParseCommandLineOrExit(flags, argc, argv);
  const auto usage = [&](const std::string& message) {
    std::fprintf(stderr, "transfer_bench: %s\nusage: transfer_bench --db=NAME [flags]\n%s",
                 message.c_str(), flags.Usage().c_str());
    std::exit(2);
  };
  if (o.dbname.empty())
    usage("--db is required");
  if (o.phase != "create" && o.phase != "delete")
    usage("--phase must be create or delete");
  if (o.products < 1 || o.transfers < 1)
    usage("--products and --transfers must be at least 1");
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = ParseOptions(argc, argv);
  auto session = db::Session::Open(farmbench::ConnectionKeywords(o.dbname));
  if (!session->Connected())
    Die("connect", session->ConnectError());
  return o.phase == "create" ? Create(*session, o) : Delete(*session, o);
}
