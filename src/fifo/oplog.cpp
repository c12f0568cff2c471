/*
 * Keeps the idempotency log of engine operations and the per-shard lock. BeginOperation either
 * inserts a RUNNING row for a key and operation or resumes the existing one, and callers then
 * record the outcome with FinishOperation or FailOperation. LockShard takes a transaction-scoped
 * advisory lock keyed by a hash of the flag group and product warehouse.
 */
#include "fifo/oplog.h"

#include <fmt/format.h>

#include "fifo/types.h"
#include "foundation/sha256.h"
#include "foundation/text.h"

namespace farm::fifo {

// Keys are emitted in map order, so equal payloads give equal text and hence the same RequestHash.
std::string CanonicalJson(const std::map<std::string, json::Value>& payload) {
  json::Value doc = json::Value::object();
  for (const auto& [key, value] : payload)
    doc[key] = value;  // std::map: byte order
  return json::EncodeCompact(doc);
}

std::string RequestHash(const std::map<std::string, json::Value>& payload) {
  return Sha256Hex(CanonicalJson(payload));
}

json::Value TimeOrNull(const std::optional<Timestamp>& t) {
  return t ? json::Value(Rfc3339(*t)) : json::Value(nullptr);
}

namespace {

OperationLogRow ScanLogRow(const db::Row& r) {
  OperationLogRow row;
  row.ID = r.Get<uint64_t>("id");
  row.Status = r.Get<std::string>("status");
  row.RequestHash = r.Get<std::string>("request_hash");
  // The INSERT ... RETURNING result has no result_payload column, so that column is read only when
  // present.
  if (r.Has("result_payload"))
    row.ResultPayload = r.GetOpt<std::string>("result_payload");
  return row;
}

}  // namespace

Result<BeginResult> BeginOperation(const db::Handle& tx, const std::string& operation,
                                   const std::string& key, const std::string& hash,
                                   uint64_t product_warehouse_id, const std::string& flag_group,
                                   const std::string& usable_type, uint64_t usable_id) {
  // A blank key writes no log row.
  if (IsBlank(key))
    return BeginResult{};
  // Empty usable_type and zero usable_id are stored as NULL. When the key and operation clash with
  // an existing row, nothing is inserted and no row comes back.
  TRY_ASSIGN(
      db::Rows inserted,
      tx.Query("INSERT INTO fifo_stock_v2_operation_log (idempotency_key, operation, "
               "product_warehouse_id, flag_group_code, usable_type, usable_id, "
               "request_hash, status, created_at) VALUES (?, ?, ?, ?, NULLIF(?, ''), "
               "NULLIF(?::bigint, 0), ?, 'RUNNING', NOW()) ON CONFLICT (idempotency_key, "
               "operation) DO NOTHING RETURNING id, status, request_hash",
               {key, operation, product_warehouse_id, flag_group, usable_type, usable_id, hash}));
  // A returned row is one this call created, so it is not a replay.
  if (!inserted.Empty()) {
    TRY_ASSIGN(auto rows, db::ScanAll<OperationLogRow>(inserted, ScanLogRow));
    if (rows.front().ID != 0)
      return BeginResult{rows.front(), false};
  }
  TRY_ASSIGN(db::Rows existing,
             tx.Query("SELECT id, status, request_hash, result_payload::text AS result_payload "
                      "FROM fifo_stock_v2_operation_log WHERE idempotency_key = ? AND "
                      "operation = ? ORDER BY id LIMIT 1",
                      {key, operation}));
  if (existing.Empty())
    return std::unexpected(db::NotFound());
  TRY_ASSIGN(auto rows, db::ScanAll<OperationLogRow>(existing, ScanLogRow));
  OperationLogRow row = rows.front();
  // The same key with a different request hash is refused instead of replayed.
  if (row.RequestHash != hash) {
    return std::unexpected(Errorf("idempotency key {} reused with different payload", key));
  }
  // Status is compared ignoring case. DONE replays the stored row, FAILED is reset to RUNNING and
  // run again, and RUNNING is refused as still in progress.
  const std::string status = ToUpper(row.Status);
  if (status == kOperationDone)
    return BeginResult{row, true};
  if (status == kOperationFailed) {
    TRY(
        tx.Exec("UPDATE fifo_stock_v2_operation_log SET error_text = NULL, finished_at = NULL, "
                "status = 'RUNNING' WHERE id = ?",
                {row.ID}));
    row.Status = kOperationRunning;
    return BeginResult{row, false};
  }
  if (status == kOperationRunning) {
    return std::unexpected(
        Errorf("operation {} with idempotency key {} is still running", operation, key));
  }
  return std::unexpected(Errorf("unknown operation status: {}", row.Status));
}

Status FinishOperation(const db::Handle& tx, const std::optional<OperationLogRow>& row,
                       const json::Value& result) {
  // No row, or id 0, means there is no log entry to finish.
  if (!row || row->ID == 0)
    return Ok();
  TRY(
      tx.Exec("UPDATE fifo_stock_v2_operation_log SET status = 'DONE', result_payload = ?, "
              "finished_at = NOW() WHERE id = ?",
              {json::EncodeCompact(result), row->ID}));
  return Ok();
}

void FailOperation(const db::Handle& tx, const std::optional<OperationLogRow>& row,
                   const Error& error) {
  if (!row || row->ID == 0)
    return;
  (void)tx.Exec(
      "UPDATE fifo_stock_v2_operation_log SET status = 'FAILED', error_text = ?, "
      "finished_at = NOW() WHERE id = ?",
      {error.message, row->ID});
}

int64_t ShardLockKey(std::string_view flag_group, uint64_t product_warehouse_id) {
  // Hashes with FNV-1a over the trimmed, upper-cased group, a bar and the decimal id, so " feed "
  // and "FEED" with warehouse 7 share one key.
  uint64_t hash = 0xcbf29ce484222325ULL;
  auto feed = [&hash](std::string_view bytes) {
    for (const char c : bytes) {
      hash ^= static_cast<unsigned char>(c);
      hash *= 0x100000001b3ULL;
    }
  };
  feed(ToUpper(TrimView(flag_group)));
  feed("|");
  feed(std::to_string(product_warehouse_id));
  // Reinterpreted as signed to fit the bigint that the lock function takes.
  return static_cast<int64_t>(hash);
}

Status LockShard(const db::Handle& tx, const std::string& flag_group,
                 uint64_t product_warehouse_id) {
  if (IsBlank(flag_group) || product_warehouse_id == 0) {
    return std::unexpected(MakeError("lock shard requires flag group and product warehouse"));
  }
  // The lock is held until the transaction ends, so no unlock call is needed.
  TRY(tx.Exec("SELECT pg_advisory_xact_lock(?)", {ShardLockKey(flag_group, product_warehouse_id)}));
  return Ok();
}

}  // namespace farm::fifo
