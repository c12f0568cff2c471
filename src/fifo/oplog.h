// Idempotency by key (the operation log) and per-shard serialisation (advisory locks).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "dataaccess/session.h"
#include "foundation/error.h"
#include "foundation/json.h"

namespace farm::fifo {

// SHA-256, in lower-case hexadecimal, of the payload's canonical JSON: no white space, keys in
// ascending byte order.
std::string RequestHash(const std::map<std::string, json::Value>& payload);
std::string CanonicalJson(const std::map<std::string, json::Value>& payload);

// A time as it appears in payloads (RFC 3339), or null.
json::Value TimeOrNull(const std::optional<Timestamp>& t);

struct OperationLogRow {
  uint64_t ID = 0;
  std::string Status;
  std::string RequestHash;
  std::optional<std::string> ResultPayload;
};

struct BeginResult {
  std::optional<OperationLogRow> row;  // none: the key was blank, nothing is logged
  bool reused = false;                 // a DONE row with this key and payload exists
};

Result<BeginResult> BeginOperation(const db::Handle& tx, const std::string& operation,
                                   const std::string& key, const std::string& hash,
                                   uint64_t product_warehouse_id, const std::string& flag_group,
                                   const std::string& usable_type, uint64_t usable_id);
Status FinishOperation(const db::Handle& tx, const std::optional<OperationLogRow>& row,
                       const json::Value& result);
void FailOperation(const db::Handle& tx, const std::optional<OperationLogRow>& row,
                   const Error& error);

// FNV-1a (64-bit) over "<FLAG GROUP trimmed, upper-cased>|<product warehouse id>", as a signed
// 64-bit integer.
int64_t ShardLockKey(std::string_view flag_group, uint64_t product_warehouse_id);
// Takes the shard's transaction-scoped advisory lock; blocks until granted.
Status LockShard(const db::Handle& tx, const std::string& flag_group,
                 uint64_t product_warehouse_id);

// The standard wiring of a writing operation around the log: begin; a reused row returns the
// stored result; otherwise run the body, then finish (or mark FAILED and return the error).
template <class R, class Body, class Decode, class Encode>
Result<R> RunLogged(const db::Handle& tx, const std::string& operation, const std::string& key,
                    const std::string& hash, uint64_t product_warehouse_id,
                    const std::string& flag_group, const std::string& usable_type,
                    uint64_t usable_id, const std::string& empty_payload_message, Body&& body,
                    Decode&& decode, Encode&& encode) {
  TRY_ASSIGN(BeginResult begun, BeginOperation(tx, operation, key, hash, product_warehouse_id,
                                               flag_group, usable_type, usable_id));
  if (begun.reused) {
    const auto& payload = begun.row->ResultPayload;
    if (!payload || payload->empty())
      return std::unexpected(MakeError(empty_payload_message));
    return decode(*payload);
  }
  Result<R> result = body();
  if (!result) {
    FailOperation(tx, begun.row, result.error());
    return result;
  }
  if (auto finished = FinishOperation(tx, begun.row, encode(*result)); !finished) {
    FailOperation(tx, begun.row, finished.error());
    return std::unexpected(finished.error());
  }
  return result;
}

}  // namespace farm::fifo
