/*
 * Builds and describes Error values. It has constructors for plain, sentinel and status errors,
 * and wrappers that put a new message on top of an existing error. A wrapper copies the cause's
 * sentinel, status and database fields, so a caller can still test the identity after any number
 * of wraps.
 */
#include "foundation/error.h"

namespace farm {

std::string Error::Detailed() const {
  std::string out = message;
  for (const auto& cause : causes) {
    out += "\n\tcaused by: ";
    out += cause;
  }
  // The SQLSTATE is added only when the message does not already contain one, so it is never
  // printed twice.
  if (!sqlstate.empty() && message.find("SQLSTATE") == std::string::npos) {
    out += " (SQLSTATE " + sqlstate + ")";
  }
  return out;
}

Error MakeError(std::string message) {
  Error e;
  e.message = std::move(message);
  return e;
}

std::string_view SentinelMessage(Sentinel s) {
  switch (s) {
    case Sentinel::kInvalidRequest:
      return "invalid fifo stock v2 request";
    case Sentinel::kInsufficientStock:
      return "insufficient stock";
    case Sentinel::kNotFound:
      return "record not found";
    case Sentinel::kInvalidDb:
      return "invalid db";
    case Sentinel::kNonFiniteQuantity:
      return "non-finite quantity";
    case Sentinel::kNone:
      break;
  }
  return "";
}

Error SentinelError(Sentinel s) {
  Error e;
  e.message = std::string(SentinelMessage(s));
  e.sentinel = s;
  return e;
}

Error SentinelDetail(Sentinel s, std::string detail) {
  Error e;
  e.message = fmt::format("{}: {}", SentinelMessage(s), detail);
  e.sentinel = s;
  // The sentinel's bare message becomes the only cause. For example,
  // SentinelDetail(kInsufficientStock, "lot 7") prints "insufficient stock: lot 7", then "caused
  // by: insufficient stock".
  e.causes.emplace_back(SentinelMessage(s));
  return e;
}

Error WrapWithMessage(const Error& cause, std::string message) {
  Error e = cause;
  // The old message goes to the front of causes, which keeps the list outermost first.
  e.causes.insert(e.causes.begin(), cause.message);
  e.message = std::move(message);
  return e;
}

Error Wrap(const Error& cause, std::string_view context) {
  return WrapWithMessage(cause, fmt::format("{}: {}", context, cause.message));
}

Error StatusError(int status, std::string message) {
  Error e;
  e.message = std::move(message);
  e.status = status;
  return e;
}

Error AtStep(Error e, std::string_view step) {
  // Only a lost connection with a known commit outcome gets the step as a prefix. When the commit
  // outcome is unknown, the error keeps its own words.
  if (!e.connection_lost || e.commit_unknown)
    return e;
  return Wrap(e, step);
}

}  // namespace farm
