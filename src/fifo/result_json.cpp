/*
 * Converts the engine's result records to JSON objects keyed by their field names, and parses
 * stored JSON text back into those records. Encoding builds objects field by field. Decoding runs
 * through Decode, which turns any exception from parsing, from a type mismatch or from a bad
 * SortAt into an error result. Absent or null fields decode as 0 or as unset lists, so partial
 * records still decode.
 */
#include "fifo/result_json.h"

#include <stdexcept>

namespace farm::fifo {
namespace {

// Unset details become null while an empty vector becomes [], keeping the two apart on the way
// back. SortAt is written as RFC 3339 text.
json::Value DetailsJson(const Details& details) {
  if (!details)
    return nullptr;
  json::Value list = json::Value::array();
  for (const auto& d : *details) {
    json::Value v = json::Value::object();
    v["StockableType"] = d.StockableType;
    v["StockableID"] = d.StockableID;
    v["Qty"] = d.Qty;
    v["SortAt"] = Rfc3339(d.SortAt);
    list.push_back(std::move(v));
  }
  return list;
}

// An absent or null key reads as 0; a value that is not numeric throws, and Decode turns that into
// an error.
double Number(const nlohmann::json& v, const char* key) {
  if (!v.contains(key) || v[key].is_null())
    return 0;
  return v[key].get<double>();
}

// Absent or null Details give unset details. An empty SortAt gives a default Timestamp, while a
// non-empty one that ParseSqlTimestamp rejects throws. Round-tripping therefore needs
// ParseSqlTimestamp to accept the Rfc3339 text written above.
Details DetailsFrom(const nlohmann::json& v) {
  if (!v.contains("Details") || v["Details"].is_null())
    return std::nullopt;
  std::vector<AllocationDetail> out;
  for (const auto& d : v["Details"]) {
    AllocationDetail detail;
    detail.StockableType = d.value("StockableType", std::string());
    detail.StockableID = d.value("StockableID", uint64_t{0});
    detail.Qty = Number(d, "Qty");
    const std::string at = d.value("SortAt", std::string());
    auto parsed = ParseSqlTimestamp(at);
    if (!at.empty() && !parsed)
      throw std::invalid_argument("bad SortAt " + at);
    detail.SortAt = parsed.value_or(Timestamp{});
    out.push_back(std::move(detail));
  }
  return out;
}

AllocateResult AllocateFrom(const nlohmann::json& v) {
  return {Number(v, "AllocatedQty"), Number(v, "PendingQty"), DetailsFrom(v)};
}

RollbackResult RollbackFrom(const nlohmann::json& v) {
  return {Number(v, "ReleasedQty"), DetailsFrom(v)};
}

// Catches exceptions thrown by from as well as by the parser, so no decoding failure escapes as an
// exception.
template <class R, class F>
Result<R> Decode(std::string_view text, F&& from) {
  try {
    return from(nlohmann::json::parse(text));
  } catch (const std::exception& e) {
    return std::unexpected(Errorf("decode stored result: {}", e.what()));
  }
}

}  // namespace

json::Value ToJson(const AllocateResult& r) {
  json::Value v = json::Value::object();
  v["AllocatedQty"] = r.AllocatedQty;
  v["PendingQty"] = r.PendingQty;
  v["Details"] = DetailsJson(r.Details);
  return v;
}

json::Value ToJson(const RollbackResult& r) {
  json::Value v = json::Value::object();
  v["ReleasedQty"] = r.ReleasedQty;
  v["Details"] = DetailsJson(r.Details);
  return v;
}

json::Value ToJson(const ReflowResult& r) {
  json::Value v = json::Value::object();
  v["ProcessedUsables"] = r.ProcessedUsables;
  v["Rollback"] = ToJson(r.Rollback);
  v["Allocate"] = ToJson(r.Allocate);
  return v;
}

json::Value ToJson(const RecalculateResult& r) {
  json::Value v = json::Value::object();
  v["Checked"] = r.Checked;
  v["Fixed"] = r.Fixed;
  if (r.Drifts) {
    json::Value list = json::Value::array();
    for (const auto& d : *r.Drifts) {
      json::Value item = json::Value::object();
      item["ProductWarehouseID"] = d.ProductWarehouseID;
      item["ExpectedQty"] = d.ExpectedQty;
      item["ActualQty"] = d.ActualQty;
      item["Delta"] = d.Delta;
      list.push_back(std::move(item));
    }
    v["Drifts"] = std::move(list);
  } else {
    v["Drifts"] = nullptr;
  }
  return v;
}

Result<AllocateResult> DecodeAllocateResult(std::string_view text) {
  return Decode<AllocateResult>(text, AllocateFrom);
}

Result<RollbackResult> DecodeRollbackResult(std::string_view text) {
  return Decode<RollbackResult>(text, RollbackFrom);
}

// A missing Rollback or Allocate object leaves that part default-constructed, and a missing count
// reads as 0.
Result<ReflowResult> DecodeReflowResult(std::string_view text) {
  return Decode<ReflowResult>(text, [](const nlohmann::json& v) {
    ReflowResult r;
    r.ProcessedUsables = v.value("ProcessedUsables", int64_t{0});
    if (v.contains("Rollback"))
      r.Rollback = RollbackFrom(v["Rollback"]);
    if (v.contains("Allocate"))
      r.Allocate = AllocateFrom(v["Allocate"]);
    return r;
  });
}

// Drifts stays unset when the key is absent or null, matching how ToJson writes an empty report;
// otherwise each entry is read with absent fields as 0.
Result<RecalculateResult> DecodeRecalculateResult(std::string_view text) {
  return Decode<RecalculateResult>(text, [](const nlohmann::json& v) {
    RecalculateResult r;
    r.Checked = v.value("Checked", int64_t{0});
    r.Fixed = v.value("Fixed", int64_t{0});
    if (v.contains("Drifts") && !v["Drifts"].is_null()) {
      r.Drifts.emplace();
      for (const auto& d : v["Drifts"]) {
        r.Drifts->push_back({d.value("ProductWarehouseID", uint64_t{0}), Number(d, "ExpectedQty"),
                             Number(d, "ActualQty"), Number(d, "Delta")});
      }
    }
    return r;
  });
}

}  // namespace farm::fifo
