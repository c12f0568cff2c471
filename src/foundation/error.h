// Errors are values: every fallible function returns Result<T> (std::expected<T, Error>).
//
// An Error carries its message (what "%v" prints), an optional web-style status code
// (400/404/500) for errors shown to ERP users, and the identity of the well-known error it
// wraps, so a caller can ask "is this insufficient stock?" after any amount of wrapping.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace farm {

// Identities of the distinguished errors. They travel with every wrap.
enum class Sentinel {
  kNone,
  kInvalidRequest,     // "invalid fifo stock v2 request"
  kInsufficientStock,  // "insufficient stock"
  kNotFound,           // "record not found"
  kInvalidDb,          // "invalid db"
  kNonFiniteQuantity,  // a quantity read from the database is NaN or an infinity
};

// Kind of a database error, as told by its SQLSTATE.
enum class DbErrorKind { kNone, kUniqueViolation, kForeignKeyViolation, kOther };

struct Error {
  std::string message;
  Sentinel sentinel = Sentinel::kNone;
  std::optional<int> status;  // set on errors meant for ERP users (StatusError)
  DbErrorKind db_kind = DbErrorKind::kNone;
  std::string sqlstate;             // set on errors raised by the database server
  std::vector<std::string> causes;  // messages of wrapped errors, outermost first
  // The connection to the database was lost while the statement ran: an open transaction is
  // gone with it (the server rolls it back).
  bool connection_lost = false;
  // The connection was lost while COMMIT was under way: the server may or may not have
  // committed, and nobody on this side can tell which.
  bool commit_unknown = false;

  bool Is(Sentinel s) const { return sentinel == s; }
  // The detailed form ("%+v"): the message, then the chain of wrapped messages.
  std::string Detailed() const;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline Status Ok() {
  return {};
}

// A plain error with a message.
Error MakeError(std::string message);

template <class... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return MakeError(fmt::format(format, std::forward<Args>(args)...));
}

// The message of a sentinel ("insufficient stock", ...).
std::string_view SentinelMessage(Sentinel s);

// A sentinel error on its own: its message is the sentinel's message.
Error SentinelError(Sentinel s);

// "<sentinel message>: <detail>" carrying the sentinel's identity (the "%w: detail" form).
Error SentinelDetail(Sentinel s, std::string detail);

// "<context>: <cause message>" carrying the cause's identity (the "context: %w" form).
Error Wrap(const Error& cause, std::string_view context);

// An error whose whole message is given by the caller but which still carries the cause's
// identity (for formats where "%w" sits in the middle of the text).
Error WrapWithMessage(const Error& cause, std::string message);

// A StatusError: a status code and a message; its text is the message alone.
Error StatusError(int status, std::string message);

// A lost connection names the step that was running ("<step>: connection to the database
// lost: ..."); every other error keeps its own words.
Error AtStep(Error e, std::string_view step);
template <class T>
std::expected<T, Error> AtStep(std::string_view step, std::expected<T, Error> r) {
  if (!r)
    return std::unexpected(AtStep(std::move(r).error(), step));
  return r;
}

}  // namespace farm

// Propagation helpers for Result-returning functions.
#define FARM_CONCAT_INNER(a, b) a##b
#define FARM_CONCAT(a, b) FARM_CONCAT_INNER(a, b)

// TRY(expr): return the error of expr (a Result or Status) from the enclosing function.
#define TRY(expr)                                                  \
  do {                                                             \
    auto&& farm_try_result_ = (expr);                              \
    if (!farm_try_result_) {                                       \
      return std::unexpected(std::move(farm_try_result_).error()); \
    }                                                              \
  } while (0)

// TRY_ASSIGN(lhs, expr): evaluate expr; return its error, or assign its value to lhs
// (lhs may be a declaration such as `auto rows`).
#define TRY_ASSIGN(lhs, expr) TRY_ASSIGN_IMPL(FARM_CONCAT(farm_try_, __LINE__), lhs, expr)
#define TRY_ASSIGN_IMPL(tmp, lhs, expr)             \
  auto tmp = (expr);                                \
  if (!tmp) {                                       \
    return std::unexpected(std::move(tmp).error()); \
  }                                                 \
  lhs = std::move(*tmp)
