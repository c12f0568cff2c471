/*
 * Reflows one shard (a flag group and a product warehouse) in memory instead of step by step. The
 * catalogue checks must pass first, because they fix the scale every quantity uses. Then all of
 * the shard's consumers, its lots and its active consume allocations are loaded. For each consumer
 * in gather order, its allocations are released and it is allocated again oldest lot first. Only
 * after the whole simulation succeeds are the results written in a few bulk statements. Any check
 * that fails returns a refusal reason with no result rather than an error, and nothing is written.
 */
#include "fifo/reflow_memory.h"

#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "dataaccess/nonfinite.h"

#include "fifo/decimal.h"
#include "fifo/gather.h"
#include "fifo/steps.h"
#include "foundation/json.h"
#include "foundation/text.h"

namespace farm::fifo {
namespace {

// One statement reads every row of a lane: the model needs them all anyway.
constexpr int64_t kWholeLane = int64_t{1} << 62;
// Quantities at or above this are left to the step-by-step path.
constexpr double kLargestExact = 1e12;
// Note stored on every allocation this reflow releases.
constexpr const char* kReleaseReason = "reflow reset";

// The units of a quantity the database wrote as text. Text that is no plain decimal number
// (NaN, an infinity) stops the scan: counting it as 0 would drop stock or consumption.
Units UnitsOf(const db::Row& r, std::string_view column, int scale, std::string_view what) {
  // Reading the numeric column as text lets ParseUnits convert it at the model's scale without
  // passing through a double.
  const std::string text = r.Get<std::string>(column);
  auto units = ParseUnits(text, scale);
  if (!units) {
    const std::string message =
        fmt::format("cannot read {}: {} is not a finite number", what, Quote(text));
    // NaN and the infinities carry the non-finite sentinel like every other quantity reader's.
    if (db::IsNonFiniteText(text))
      throw db::NonFiniteValue(message);
    throw db::ScanError(message);
  }
  return *units;
}

using Column = TableColumn;
using RowKey = std::pair<std::string, uint64_t>;  // legacy type key, id

// A lot being modelled: quantity and used are exact units at the model's scale, and availability
// is quantity minus used.
struct Lot {
  std::string type;
  uint64_t id = 0;
  Timestamp sort_at{};
  Units quantity = 0;
  Units used = 0;
  const RouteRule* rule = nullptr;  // the stockable map's rule of the lot's type
  bool summed = false;              // used is the sum of its active allocations
  bool eligible = false;            // gathered for this shard: may be allocated
  // Set when used was changed through AddRounded; only touched, non-summed lots with a rule get
  // their used column written back.
  bool touched = false;
};

// An active consume allocation: qty (double) sizes the release, and qty_units is subtracted
// exactly from summed lots.
struct ExistingAllocation {
  uint64_t id = 0;
  std::string stockable_type;
  uint64_t stockable_id = 0;
  double qty = 0;
  Units qty_units = 0;
  Timestamp created_at{};
};

// One stock_allocations row to insert; usable is the consumer's (legacy type key, id).
struct NewAllocation {
  std::string stockable_type;
  uint64_t stockable_id = 0;
  RowKey usable;
  Units qty = 0;
  std::string function_code;
};

// The values written back to a consumer's quantity and pending columns; rule picks the table and
// columns for the write.
struct Consumer {
  const RouteRule* rule = nullptr;
  uint64_t id = 0;
  Units qty = 0;
  Units pending = 0;
};

// True only for a value that exists and is not blank.
bool Present(const std::optional<std::string>& v) {
  return v.has_value() && !IsBlank(v.value());
}

// Trimmed, lower-case form, so table and column names compare without regard to case or
// surrounding spaces.
std::string Lower(std::string_view s) {
  return ToLower(TrimView(s));
}

// Identifier words of a condition outside quoted literals and identifiers.
std::vector<std::string> Words(std::string_view sql) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      // An unterminated quote swallows the rest of the text.
      const size_t end = sql.find(c, i + 1);
      i = end == std::string_view::npos ? sql.size() : end + 1;
      continue;
    }
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
      size_t j = i + 1;
      while (j < sql.size() &&
             ((sql[j] >= 'a' && sql[j] <= 'z') || (sql[j] >= 'A' && sql[j] <= 'Z') ||
              (sql[j] >= '0' && sql[j] <= '9') || sql[j] == '_')) {
        ++j;
      }
      out.push_back(ToLower(sql.substr(i, j - i)));
      i = j;
      continue;
    }
    ++i;
  }
  return out;
}

// Rules of one lane that share a legacy type key must route the same rows the same way.
bool SameRoute(const RouteRule& a, const RouteRule& b) {
  // Absent optional columns compare as empty, so two rules that both lack a pending column still
  // match.
  return Lower(a.SourceTable) == Lower(b.SourceTable) &&
         Lower(a.SourceIDColumn) == Lower(b.SourceIDColumn) &&
         Lower(a.QuantityCol) == Lower(b.QuantityCol) &&
         Lower(a.UsedQuantityCol.value_or("")) == Lower(b.UsedQuantityCol.value_or("")) &&
         Lower(a.PendingQuantityCol.value_or("")) == Lower(b.PendingQuantityCol.value_or(""));
}

// The first rule seen for a key is the reference; returns the first conflicting pair's message, or
// "" when every shared key routes alike.
std::string SharedKeyProblem(const std::vector<RouteRule>& rules) {
  std::map<std::string, const RouteRule*> by_key;
  for (const auto& rule : rules) {
    auto [it, inserted] = by_key.emplace(rule.LegacyTypeKey, &rule);
    if (!inserted && !SameRoute(*it->second, rule)) {
      return fmt::format("rules {} and {} share the legacy type key {}", it->second->ID, rule.ID,
                         rule.LegacyTypeKey);
    }
  }
  return "";
}

// The columns the reflow writes.
std::set<Column> WrittenColumns(const std::vector<RouteRule>& lots,
                                const std::vector<RouteRule>& consumers) {
  // Lots contribute a used column only where one is configured; consumers always contribute their
  // quantity column and, if present, their pending column.
  std::set<Column> written;
  for (const auto& r : lots) {
    if (Present(r.UsedQuantityCol))
      written.insert({Lower(r.SourceTable), Lower(*r.UsedQuantityCol)});
  }
  for (const auto& r : consumers) {
    written.insert({Lower(r.SourceTable), Lower(r.QuantityCol)});
    if (Present(r.PendingQuantityCol)) {
      written.insert({Lower(r.SourceTable), Lower(*r.PendingQuantityCol)});
    }
  }
  return written;
}

// Why the lots cannot be read once and then modelled, or "".
std::string LotReadProblem(const std::vector<RouteRule>& lots,
                           const std::map<std::string, TraitRule>& traits,
                           const std::set<Column>& written) {
  // The columns a lot rule reads while gathering are its quantity, id, product warehouse, scope
  // words and trait date columns. Since the lots are read once, a column that is both read and
  // written by the reflow would not reflect the reflow's own writes.
  for (const auto& rule : lots) {
    const std::string table = Lower(rule.SourceTable);
    std::set<Column> reads = {{table, Lower(rule.QuantityCol)},
                              {table, Lower(rule.SourceIDColumn)},
                              {table, Lower(rule.ProductWarehouseCol)}};
    if (Present(rule.ScopeSQL)) {
      for (const auto& word : Words(*rule.ScopeSQL)) {
        // A sub-select can read columns outside this table, which the word scan cannot attribute,
        // so the rule is refused outright.
        if (word == "select")
          return fmt::format("the scope of rule {} holds a sub-select", rule.ID);
        reads.insert({table, word});
      }
    }
    // Traits are looked up by the raw SourceTable, matching the names passed to TraitMap. A joined
    // date table contributes its date and right join columns, and the lot table contributes the
    // left join column.
    if (auto t = traits.find(rule.SourceTable); t != traits.end()) {
      const TraitRule& trait = t->second;
      if (Present(trait.DateTable)) {
        const std::string date_table = Lower(*trait.DateTable);
        reads.insert({date_table, Lower(trait.DateColumn)});
        reads.insert({date_table, Lower(trait.DateJoinRightCol.value_or(""))});
        reads.insert({table, Lower(trait.DateJoinLeftCol.value_or(""))});
      } else {
        reads.insert({table, Lower(trait.DateColumn)});
      }
      if (Present(trait.FallbackDateColumn))
        reads.insert({table, Lower(*trait.FallbackDateColumn)});
    }
    for (const auto& column : reads) {
      if (written.contains(column)) {
        return fmt::format("rule {} reads {}.{}, which the reflow writes", rule.ID, column.first,
                           column.second);
      }
    }
  }
  return "";
}

// Compact JSON for the arrays bound as the single parameter of the bulk UPDATE statements.
std::string Json(const json::Value& v) {
  return json::EncodeCompact(v);
}

// Single-use simulator. It keeps references to the catalogue and the request, so both must outlive
// it.
class Model {
 public:
  Model(CatalogueCache& catalogue, const ReflowRequest& request)
      : catalogue_(catalogue), tx_(catalogue.Tx()), request_(request) {}

  Result<InMemoryOutcome> Run();

 private:
  // A refusal has no result, only the reason.
  InMemoryOutcome Refuse(std::string reason) { return {std::nullopt, std::move(reason)}; }
  Result<std::string> CheckCatalogue();
  Result<std::string> LoadShard();
  Result<std::string> Simulate(ReflowResult& result);
  Status Release(const GatherRow& row, const RouteRule& rule, ReflowResult& result);
  Status Allocate(const GatherRow& row, const RouteRule& rule, ReflowResult& result);
  Status Write(Timestamp now);
  Lot* FindLot(const std::string& type, uint64_t id);
  void SetAvailability(size_t index);

  CatalogueCache& catalogue_;
  db::Handle tx_;
  const ReflowRequest& request_;

  std::vector<RouteRule> lot_rules_;
  std::vector<RouteRule> consumer_rules_;
  // Lot::rule points into this map, so it must not change after LoadShard.
  std::map<std::string, RouteRule> stockable_map_;
  // Decimal places of every quantity; CheckCatalogue sets it before any Units are made.
  int scale_ = 3;

  std::vector<GatherRow> consumers_;
  // Filled once in LoadShard, with capacity reserved first; FindLot's pointers into it stay valid
  // because nothing is appended afterwards.
  std::vector<Lot> lots_;               // gathered lots in FIFO order
  std::map<RowKey, size_t> lot_index_;  // (type, id) -> index in lots_
  std::map<RowKey, Lot> foreign_lots_;  // lots of allocations, not of this shard
  // Because lots_ is in FIFO order, walking this ordered set visits the oldest lot with stock
  // first.
  std::set<size_t> available_;          // indexes of lots with something left
  // Release depends on the newest-first order produced by the query's ORDER BY.
  std::map<RowKey, std::vector<ExistingAllocation>> allocations_;  // per consumer, newest first

  // std::map nodes do not move on insert, so Consumer::rule pointers into it stay valid.
  std::map<std::string, RouteRule> consumer_rules_by_key_;  // stable home of consumers' rules
  std::string refusal_;

  // Outputs of the simulation, applied by Write only after every consumer has been processed.
  std::vector<uint64_t> released_;
  std::vector<NewAllocation> created_;
  std::map<RowKey, Consumer> consumer_state_;
};

// Returns "" when the shard can be modelled, a refusal reason when it cannot, and an error only
// when a catalogue read fails. For example, numeric(14,3) on lot quantities next to numeric(14,4)
// on stock_allocations.qty is refused.
Result<std::string> Model::CheckCatalogue() {
  const std::string& group = request_.FlagGroupCode;
  TRY_ASSIGN(lot_rules_, catalogue_.RouteRules(group, kLaneStockable));
  TRY_ASSIGN(consumer_rules_, catalogue_.RouteRules(group, kLaneUsable));
  TRY_ASSIGN(stockable_map_, catalogue_.StockableRuleMap(group));
  if (auto p = SharedKeyProblem(lot_rules_); !p.empty())
    return p;
  if (auto p = SharedKeyProblem(consumer_rules_); !p.empty())
    return p;
  // Raw table names, as TraitMap keys its answer by them.
  std::vector<std::string> tables;
  for (const auto& r : lot_rules_)
    tables.push_back(r.SourceTable);
  TRY_ASSIGN(const auto traits, catalogue_.TraitMap(kLaneStockable, tables));
  const auto written = WrittenColumns(lot_rules_, consumer_rules_);
  if (auto p = LotReadProblem(lot_rules_, traits, written); !p.empty())
    return p;

  // Every quantity the model computes with must be numeric of one scale.
  std::set<Column> quantities = written;
  // stock_allocations is always needed because its qty column is always a quantity.
  std::set<std::string> tables_needed = {"stock_allocations"};
  for (const auto& r : lot_rules_)
    quantities.insert({Lower(r.SourceTable), Lower(r.QuantityCol)});
  quantities.insert({"stock_allocations", "qty"});
  for (const auto& [table, column] : quantities)
    tables_needed.insert(table);
  TRY_ASSIGN(const auto types, catalogue_.ColumnTypes(tables_needed));
  std::optional<int> scale;
  for (const auto& column : quantities) {
    auto it = types.find(column);
    // A scale is required in the range 0 to 9; a numeric column with no declared scale is refused.
    if (it == types.end() || it->second.DataType != "numeric" || !it->second.Scale ||
        *it->second.Scale < 0 || *it->second.Scale > 9) {
      return fmt::format("{}.{} is not numeric with a fixed scale", column.first, column.second);
    }
    if (scale && *scale != *it->second.Scale) {
      return fmt::format("{}.{} has another scale than the other quantities", column.first,
                         column.second);
    }
    scale = it->second.Scale;
  }
  scale_ = scale.value_or(3);
  return std::string();
}

// Shard lots are checked first, then foreign ones; returns nullptr when the lot is in neither.
Lot* Model::FindLot(const std::string& type, uint64_t id) {
  if (auto it = lot_index_.find({type, id}); it != lot_index_.end())
    return &lots_[it->second];
  if (auto it = foreign_lots_.find({type, id}); it != foreign_lots_.end())
    return &it->second;
  return nullptr;
}

// Keeps the invariant that available_ holds exactly the indexes of lots with quantity above used;
// call it after every change to a shard lot's used.
void Model::SetAvailability(size_t index) {
  const Lot& lot = lots_[index];
  if (lot.quantity - lot.used > 0) {
    available_.insert(index);
  } else {
    available_.erase(index);
  }
}

// Returns "" or a refusal reason. The set of consumer keys built here also filters the allocation
// rows down to this shard's consumers.
Result<std::string> Model::LoadShard() {
  GatherRequest consumers;
  consumers.FlagGroupCode = request_.FlagGroupCode;
  consumers.Lane = kLaneUsable;
  consumers.ProductWarehouseID = request_.ProductWarehouseID;
  consumers.Limit = kWholeLane;
  // kWholeLane is passed both as the request limit and as the page size, so one query returns the
  // entire lane.
  TRY_ASSIGN(consumers_, GatherRows(catalogue_, consumers, kWholeLane));
  std::set<RowKey> seen;
  for (const auto& row : consumers_) {
    if (!seen.insert({row.Ref.LegacyTypeKey, row.Ref.ID}).second) {
      return fmt::format("consumer {} {} is routed twice", row.Ref.LegacyTypeKey, row.Ref.ID);
    }
    if (std::fabs(row.Quantity) >= kLargestExact ||
        std::fabs(row.PendingQuantity) >= kLargestExact) {
      return std::string("a quantity is too large for exact arithmetic");
    }
  }

  GatherRequest lots = consumers;
  lots.Lane = kLaneStockable;
  // Exhausted lots must be present, because releasing their allocations frees stock that later
  // allocation can take.
  lots.IncludeExhausted = true;
  TRY_ASSIGN(const auto lot_rows, GatherRows(catalogue_, lots, kWholeLane));
  lots_.reserve(lot_rows.size());
  for (const auto& row : lot_rows) {
    if (std::fabs(row.Quantity) >= kLargestExact || std::fabs(row.UsedQuantity) >= kLargestExact) {
      return std::string("a quantity is too large for exact arithmetic");
    }
    Lot lot;
    lot.type = row.Ref.LegacyTypeKey;
    lot.id = row.Ref.ID;
    lot.sort_at = row.SortAt;
    // Bounding quantities below 1e12 keeps the double-to-units rounding exact at scales up to 9.
    lot.quantity = RoundToScale(row.Quantity, scale_);
    lot.used = RoundToScale(row.UsedQuantity, scale_);
    auto rule = stockable_map_.find(lot.type);
    lot.rule = rule == stockable_map_.end() ? nullptr : &rule->second;
    // Summed lots are those without a rule or without a used column; their used moves only by
    // exact allocation units and is never written back.
    lot.summed = lot.rule == nullptr || !Present(lot.rule->UsedQuantityCol);
    lot.eligible = true;
    // A duplicate (type, id) refuses the reflow before the lot is appended, so indexes stay
    // aligned with lots_.
    if (!lot_index_.emplace(RowKey{lot.type, lot.id}, lots_.size()).second) {
      return fmt::format("lot {} {} is routed twice", lot.type, lot.id);
    }
    lots_.push_back(std::move(lot));
    SetAvailability(lots_.size() - 1);
  }

  // qty is read twice: as a double for release amounts, and as text for exact units.
  TRY_ASSIGN(db::Rows rows,
             tx_.Query("SELECT id, stockable_type, stockable_id, usable_type, usable_id, qty, "
                       "qty::text AS qty_text, created_at FROM stock_allocations WHERE "
                       "product_warehouse_id = ? AND status = ? AND allocation_purpose = ? "
                       "ORDER BY created_at DESC, id DESC",
                       {request_.ProductWarehouseID, kStatusActive, kPurposeConsume}));
  std::string problem;
  TRY(db::ScanAll<int>(rows, [&](const db::Row& r) {
    const RowKey usable{r.Get<std::string>("usable_type"), r.Get<uint64_t>("usable_id")};
    if (!seen.contains(usable))
      return 0;  // not a consumer of this shard
    ExistingAllocation a;
    a.id = r.Get<uint64_t>("id");
    a.stockable_type = r.Get<std::string>("stockable_type");
    a.stockable_id = r.Get<uint64_t>("stockable_id");
    a.qty = r.Get<double>("qty");
    a.qty_units =
        UnitsOf(r, "qty_text", scale_, fmt::format("stock_allocations.qty of row {}", a.id));
    a.created_at = r.Get<Timestamp>("created_at");
    // The scan continues past a bad row; the message from the last offending row is the one
    // returned.
    if (a.qty <= 0.000001 || a.qty >= kLargestExact) {
      problem = fmt::format("allocation {} holds {}", a.id, ShortestDouble(a.qty));
    }
    allocations_[usable].push_back(std::move(a));
    return 0;
  }));
  if (!problem.empty())
    return problem;

  // Lots that allocations point at outside this shard's lot list still get their used column
  // lowered when those allocations are released.
  std::map<const RouteRule*, std::vector<uint64_t>> foreign_ids;
  for (const auto& [usable, list] : allocations_) {
    for (const auto& a : list) {
      if (lot_index_.contains({a.stockable_type, a.stockable_id}))
        continue;
      auto rule = stockable_map_.find(a.stockable_type);
      if (rule == stockable_map_.end())
        continue;  // the release reports the missing rule
      Lot lot;
      lot.type = a.stockable_type;
      lot.id = a.stockable_id;
      lot.rule = &rule->second;
      lot.summed = !Present(rule->second.UsedQuantityCol);
      // Only the first allocation pointing at a lot creates it, so each id is queried once per
      // rule.
      if (foreign_lots_.emplace(RowKey{lot.type, lot.id}, lot).second && !lot.summed) {
        foreign_ids[lot.rule].push_back(lot.id);
      }
    }
  }
  for (const auto& [rule, ids] : foreign_ids) {
    // Identifiers come from the catalogue and are checked before being formatted into SQL.
    TRY_ASSIGN(const std::string table, MustSafeIdentifier(rule->SourceTable));
    TRY_ASSIGN(const std::string id_column, MustSafeIdentifier(rule->SourceIDColumn));
    TRY_ASSIGN(const std::string used, MustSafeIdentifier(*rule->UsedQuantityCol));
    TRY_ASSIGN(db::Rows found,
               tx_.Query(fmt::format("SELECT {} AS id, COALESCE({},0)::text AS used FROM {} "
                                     "WHERE {} IN ?",
                                     id_column, used, table, id_column),
                         {ids}));
    std::set<uint64_t> present;
    TRY(db::ScanAll<int>(found, [&](const db::Row& r) {
      // The entry already exists from the loop above; the row supplies its used value.
      Lot& lot = foreign_lots_[{rule->LegacyTypeKey, r.Get<uint64_t>("id")}];
      lot.used = UnitsOf(r, "used", scale_,
                         fmt::format("{}.{} of row {}", rule->SourceTable, *rule->UsedQuantityCol,
                                     r.Get<uint64_t>("id")));
      present.insert(lot.id);
      return 0;
    }));
    // A row that does not exist is updated by nobody: forget it.
    for (uint64_t id : ids) {
      if (!present.contains(id))
        foreign_lots_.erase({rule->LegacyTypeKey, id});
    }
  }
  return std::string();
}

// The release step without a release quantity, as the step-by-step path runs it.
Status Model::Release(const GatherRow& row, const RouteRule& rule, ReflowResult& result) {
  const RowKey key{row.Ref.LegacyTypeKey, row.Ref.ID};
  // Creating the entry here means every processed consumer is written back, even one that had no
  // allocations.
  Consumer& consumer = consumer_state_[key];
  consumer.rule = &rule;
  consumer.id = row.Ref.ID;
  auto it = allocations_.find(key);
  if (it != allocations_.end() && !it->second.empty()) {
    const auto& list = it->second;
    double target = 0;
    for (const auto& a : list)
      target += a.qty;
    double remaining = target;
    for (const auto& a : list) {
      if (remaining <= 0)
        break;
      const double portion = std::min(remaining, a.qty);
      if (NearlyZero(portion))
        continue;
      if (!NearlyZero(a.qty - portion)) {
        // Only rounding far beyond these magnitudes could get here; leave it to the steps.
        refusal_ = fmt::format("allocation {} would be released in part", a.id);
        // Returns success with refusal_ set; Simulate checks refusal_ right after Release.
        return Ok();
      }
      released_.push_back(a.id);
      auto lot_rule = stockable_map_.find(a.stockable_type);
      if (lot_rule == stockable_map_.end()) {
        return std::unexpected(
            Errorf("missing stockable route rule for type {}", a.stockable_type));
      }
      // Releasing an allocation whose lot is neither gathered nor foreign still marks it released
      // and counts it, without adjusting any lot.
      if (Lot* lot = FindLot(a.stockable_type, a.stockable_id)) {
        if (lot->summed) {
          lot->used -= a.qty_units;
        } else {
          lot->used = AddRounded(lot->used, -portion, scale_, true);
          lot->touched = true;
        }
        // Foreign lots have no index, so only shard lots can become available again.
        if (auto idx = lot_index_.find({lot->type, lot->id}); idx != lot_index_.end()) {
          SetAvailability(idx->second);
        }
      }
      result.Rollback.ReleasedQty += portion;
      if (!result.Rollback.Details)
        result.Rollback.Details.emplace();
      result.Rollback.Details->push_back({a.stockable_type, a.stockable_id, portion, a.created_at});
      remaining -= portion;
    }
  }
  // Both values start again from zero, and Allocate then adds what this reflow assigns.
  consumer.qty = 0;
  consumer.pending = 0;
  return Ok();
}

// The allocation step of a reflow (no over-consume override, no as-of time, no key).
Status Model::Allocate(const GatherRow& row, const RouteRule& rule, ReflowResult& result) {
  // need is quantity plus pending; a NaN need fails the > 0 test and allocates nothing.
  const double need = row.Quantity + row.PendingQuantity;
  if (!(need > 0))
    return Ok();
  TRY_ASSIGN(const bool allow, catalogue_.OverConsume(request_.FlagGroupCode, row.Ref.FunctionCode,
                                                      kLaneUsable, rule.AllowPendingDefault));
  double remaining = need;
  double allocated = 0;
  double pending = 0;
  // For example, with a need of 5 and lots offering 3 and then 4, the walk takes 3, then 2, and
  // leaves 2 available on the second lot.
  for (auto it = available_.begin(); it != available_.end();) {
    if (remaining <= 0)
      break;
    const size_t index = *it;
    // Erasing from a std::set invalidates only the erased element's iterator, so advancing first
    // keeps the walk valid.
    ++it;  // the set may lose this index below
    Lot& lot = lots_[index];
    if (ShouldSkipStockableForUsable(row.Ref, lot.type))
      continue;
    const double available = UnitsToDouble(lot.quantity - lot.used, scale_);
    if (available <= 0)
      continue;
    const double portion = std::min(remaining, available);
    if (NearlyZero(portion))
      continue;
    if (lot.rule == nullptr) {
      return std::unexpected(Errorf("missing stockable route rule for type {}", lot.type));
    }
    // Summed lots add these same rounded units, so their used equals the sum of the rows that will
    // be inserted.
    const Units stored = RoundToScale(portion, scale_);
    created_.push_back(
        {lot.type, lot.id, {row.Ref.LegacyTypeKey, row.Ref.ID}, stored, row.Ref.FunctionCode});
    if (lot.summed) {
      lot.used += stored;
    } else {
      lot.used = AddRounded(lot.used, portion, scale_, true);
      lot.touched = true;
    }
    SetAvailability(index);
    if (!result.Allocate.Details)
      result.Allocate.Details.emplace();
    result.Allocate.Details->push_back({lot.type, lot.id, portion, lot.sort_at});
    allocated += portion;
    remaining -= portion;
  }
  // A shortfall of 0.000001 or less counts as fully allocated; a larger one fails with
  // insufficient stock unless over-consume is allowed, and only then becomes pending.
  if (remaining > 0.000001) {
    if (!allow) {
      return std::unexpected(
          SentinelDetail(Sentinel::kInsufficientStock,
                         fmt::format("requested {:.3f}, allocated {:.3f}", need, allocated)));
    }
    pending = remaining;
  }
  Consumer& consumer = consumer_state_[{row.Ref.LegacyTypeKey, row.Ref.ID}];
  if (!NearlyZero(allocated))
    consumer.qty = AddRounded(consumer.qty, allocated, scale_, true);
  // Without a pending column, pending is still reported in the result but nothing stores it on the
  // consumer.
  if (Present(rule.PendingQuantityCol) && !NearlyZero(pending)) {
    consumer.pending = AddRounded(consumer.pending, pending, scale_, true);
  }
  result.Allocate.AllocatedQty += allocated;
  result.Allocate.PendingQty += pending;
  return Ok();
}

// Consumers are processed in gather order, so a consumer can use stock freed by its own release
// and by earlier consumers' releases. Insufficient stock comes back as an error, not as a refusal.
Result<std::string> Model::Simulate(ReflowResult& result) {
  result.ProcessedUsables = static_cast<int64_t>(consumers_.size());
  for (const auto& row : consumers_) {
    // Consumer rules are looked up once per legacy type key and then reused.
    auto known = consumer_rules_by_key_.find(row.Ref.LegacyTypeKey);
    if (known == consumer_rules_by_key_.end()) {
      TRY_ASSIGN(RouteRule rule, catalogue_.RouteRuleByLegacyType(
                                     kLaneUsable, request_.FlagGroupCode, row.Ref.LegacyTypeKey));
      known = consumer_rules_by_key_.emplace(row.Ref.LegacyTypeKey, std::move(rule)).first;
    }
    TRY(Release(row, known->second, result));
    if (!refusal_.empty())
      return refusal_;
    TRY(Allocate(row, known->second, result));
  }
  return std::string();
}

// Applies the simulation in order: releases, then new allocations, then the used columns of lots,
// then the consumer columns.
Status Model::Write(Timestamp now) {
  if (!released_.empty()) {
    TRY(
        tx_.Exec("UPDATE stock_allocations SET status = ?, released_at = ?, updated_at = ?, "
                 "note = ? WHERE id IN ?",
                 {kStatusReleased, now, now, kReleaseReason, released_}));
  }
  if (!created_.empty()) {
    // One COPY: the new rows arrive in the order the sequence numbers them, as the
    // step-by-step path would insert them.
    const std::string pw = std::to_string(request_.ProductWarehouseID);
    // COPY takes text, so the ids, the timestamp and the quantities (at the model's scale) are
    // formatted here.
    const std::string stamp = SqlTimestamp(now);
    std::vector<std::vector<std::optional<std::string>>> rows;
    rows.reserve(created_.size());
    for (const auto& c : created_) {
      rows.push_back({pw, c.stockable_type, std::to_string(c.stockable_id), c.usable.first,
                      std::to_string(c.usable.second), UnitsToText(c.qty, scale_), kStatusActive,
                      kPurposeConsume, stamp, stamp, kEngineVersion, request_.FlagGroupCode,
                      c.function_code});
    }
    TRY(tx_.CopyIn("stock_allocations",
                   {"product_warehouse_id", "stockable_type", "stockable_id", "usable_type",
                    "usable_id", "qty", "status", "allocation_purpose", "created_at", "updated_at",
                    "engine_version", "flag_group_code", "function_code"},
                   rows));
  }
  // Used columns of the lots, one statement per routed table.
  std::map<const RouteRule*, json::Value> used_by_rule;
  // Lots that are not touched keep their stored used value, so only lots changed through
  // AddRounded are written.
  auto collect = [&](const Lot& lot) {
    if (!lot.touched || lot.summed || lot.rule == nullptr)
      return;
    auto& list = used_by_rule[lot.rule];
    if (list.is_null())
      list = json::Value::array();
    // Each element is {"i": id, "v": used as text}; casting that text to numeric in SQL keeps the
    // exact value.
    list.push_back({{"i", lot.id}, {"v", UnitsToText(lot.used, scale_)}});
  };
  for (const auto& lot : lots_)
    collect(lot);
  for (const auto& [key, lot] : foreign_lots_)
    collect(lot);
  // Statements are grouped by rule pointer, so two rules that route the same table get separate
  // statements.
  for (const auto& [rule, list] : used_by_rule) {
    TRY_ASSIGN(const std::string table, MustSafeIdentifier(rule->SourceTable));
    TRY_ASSIGN(const std::string id_column, MustSafeIdentifier(rule->SourceIDColumn));
    TRY_ASSIGN(const std::string used, MustSafeIdentifier(*rule->UsedQuantityCol));
    TRY(tx_.Exec(
        fmt::format("UPDATE {} AS src SET {} = (e.v->>'v')::numeric FROM "
                    "jsonb_array_elements(?::jsonb) AS e(v) WHERE src.{} = (e.v->>'i')::bigint",
                    table, used, id_column),
        {Json(list)}));
  }
  // Quantity and pending columns of the consumers, one statement per routing rule.
  std::map<const RouteRule*, json::Value> consumers_by_rule;
  // Every consumer processed by Simulate appears here, including those whose values end at 0.
  for (const auto& [key, c] : consumer_state_) {
    auto& list = consumers_by_rule[c.rule];
    if (list.is_null())
      list = json::Value::array();
    list.push_back(
        {{"i", c.id}, {"q", UnitsToText(c.qty, scale_)}, {"p", UnitsToText(c.pending, scale_)}});
  }
  for (const auto& [rule, list] : consumers_by_rule) {
    TRY_ASSIGN(const std::string table, MustSafeIdentifier(rule->SourceTable));
    TRY_ASSIGN(const std::string id_column, MustSafeIdentifier(rule->SourceIDColumn));
    TRY_ASSIGN(const std::string qty, MustSafeIdentifier(rule->QuantityCol));
    std::string sets = qty + " = (e.v->>'q')::numeric";
    if (Present(rule->PendingQuantityCol)) {
      TRY_ASSIGN(const std::string pending, MustSafeIdentifier(*rule->PendingQuantityCol));
      sets += ", " + pending + " = (e.v->>'p')::numeric";
    }
    TRY(tx_.Exec(fmt::format("UPDATE {} AS src SET {} FROM jsonb_array_elements(?::jsonb) AS "
                             "e(v) WHERE src.{} = (e.v->>'i')::bigint",
                             table, sets, id_column),
                 {Json(list)}));
  }
  return Ok();
}

// Each stage either fails with an error, refuses with a reason, or hands on to the next; nothing
// is written until Simulate finishes without a refusal.
Result<InMemoryOutcome> Model::Run() {
  TRY_ASSIGN(std::string problem, CheckCatalogue());
  if (!problem.empty())
    return Refuse(problem);
  TRY_ASSIGN(problem, LoadShard());
  if (!problem.empty())
    return Refuse(problem);
  ReflowResult result;
  TRY_ASSIGN(problem, Simulate(result));
  if (!problem.empty())
    return Refuse(problem);
  TRY(Write(Now()));
  return InMemoryOutcome{result, ""};
}

}  // namespace

// Each call builds a fresh Model, and the transaction comes from the catalogue cache.
Result<InMemoryOutcome> ReflowInMemory(CatalogueCache& catalogue, const ReflowRequest& request,
                                       const ServiceOptions& options) {
  (void)options;
  Model model(catalogue, request);
  return model.Run();
}

}  // namespace farm::fifo
