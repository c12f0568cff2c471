// Values bound to SQL statements. Every value travels as a bound parameter in the
// database's text form; a list bound to "IN ?" expands to one parameter per element.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "foundation/text.h"
#include "foundation/timefmt.h"

namespace farm::db {

class Param {
 public:
  // Element type of a list, used when a long list travels as one array parameter.
  enum class ListType { kNone, kBigint, kText };

  Param() = default;  // NULL
  Param(std::nullptr_t) {}
  Param(std::nullopt_t) {}
  Param(bool v) : values_{v ? "true" : "false"}, quoted_(false) {}
  Param(const char* v) : values_{std::string(v)} {}
  Param(std::string v) : values_{std::move(v)} {}
  Param(std::string_view v) : values_{std::string(v)} {}
  Param(Timestamp t) : values_{SqlTimestamp(t)} {}

  template <class T>
  requires(std::integral<T> && !std::same_as<T, bool>) Param(T v)
      : values_{std::to_string(v)}, quoted_(false) {}

  template <class T>
  requires std::floating_point<T> Param(T v)
      : values_{ShortestDouble(static_cast<double>(v))}, quoted_(false) {}

  template <class T>
  Param(const std::optional<T>& v) {
    if (v)
      *this = Param(*v);
  }

  template <class T>
  requires(std::integral<T> && !std::same_as<T, bool>) Param(const std::vector<T>& list)
      : is_list_(true), quoted_(false), list_type_(ListType::kBigint) {
    values_.clear();
    values_.reserve(list.size());
    for (const T& v : list)
      values_.emplace_back(std::to_string(v));
  }

  Param(const std::vector<std::string>& list) : is_list_(true), list_type_(ListType::kText) {
    values_.clear();
    values_.reserve(list.size());
    for (const auto& v : list)
      values_.emplace_back(v);
  }

  bool IsList() const { return is_list_; }
  ListType ElementType() const { return list_type_; }
  // One entry for a scalar (nullopt for NULL); one per element for a list.
  const std::vector<std::optional<std::string>>& Values() const { return values_; }
  // Whether the trace writes the value as a quoted literal.
  bool Quoted() const { return quoted_; }

 private:
  std::vector<std::optional<std::string>> values_{std::nullopt};
  bool is_list_ = false;
  bool quoted_ = true;
  ListType list_type_ = ListType::kNone;
};

using Params = std::vector<Param>;

// "{1,2,3}": the ids as one array value for a "?::bigint[]" parameter (set-based statements
// join against unnest() of it instead of sending one statement per id).
inline std::string IdArray(const std::vector<uint64_t>& ids) {
  std::string out = "{";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0)
      out += ',';
    out += std::to_string(ids[i]);
  }
  return out + "}";
}

}  // namespace farm::db
