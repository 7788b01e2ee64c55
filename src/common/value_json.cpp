#include "common/value_json.h"

#include <fmt/format.h>

#include <string>
#include <type_traits>
#include <utility>

#include "json/json.h"

namespace common {

namespace {

Result<Value> fromJson(const json::Document& doc, int depth) {
  using Kind = json::Document::value_t;
  switch (doc.type()) {
    case Kind::null:
      return Value();
    case Kind::boolean:
      return Value(doc.get<bool>());
    case Kind::number_integer:
      return Value(static_cast<double>(doc.get<int64_t>()));
    case Kind::number_unsigned:
      return Value(static_cast<double>(doc.get<uint64_t>()));
    case Kind::number_float:
      return Value(doc.get<double>());
    case Kind::string:
      return Value(doc.get_ref<const std::string&>());
    case Kind::array:
    case Kind::object:
      break;
    default:
      return Fail(fmt::format("cannot read a JSON {} as a value", json::KindName(doc)));
  }
  if (depth >= json::kMaxDepth) {
    return Fail(fmt::format("JSON nesting deeper than {} levels", json::kMaxDepth));
  }
  if (doc.is_array()) {
    List list;
    list.reserve(doc.size());
    for (const auto& element : doc) {
      auto value = fromJson(element, depth + 1);
      if (!value) return value;
      list.push_back(std::move(*value));
    }
    return Value(std::move(list));
  }
  Object object;
  for (const auto& [name, member] : doc.items()) {
    auto value = fromJson(member, depth + 1);
    if (!value) return value;
    object.insert_or_assign(name, std::move(*value));
  }
  return Value(std::move(object));
}

}  // namespace

Result<Value> ValueFromJson(const json::Document& doc) {
  return fromJson(doc, 0);
}

Result<Value> ParseValue(std::string_view text) {
  auto doc = json::Parse(text);
  if (!doc) return Fail(doc.error());
  return ValueFromJson(*doc);
}

void WriteValue(json::Writer& writer, const Value& value) {
  std::visit(
      [&writer](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          writer.Null();
        } else if constexpr (std::is_same_v<T, int64_t>) {
          writer.Int(v);
        } else if constexpr (std::is_same_v<T, double>) {
          writer.Double(v);
        } else if constexpr (std::is_same_v<T, float>) {
          writer.Float32(v);
        } else if constexpr (std::is_same_v<T, bool>) {
          writer.Bool(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          writer.String(v);
        } else if constexpr (std::is_same_v<T, Object>) {
          writer.BeginObject();
          for (const auto& [name, member] : v) {
            writer.Key(name);
            WriteValue(writer, member);
          }
          writer.EndObject();
        } else {
          writer.BeginArray();
          for (const auto& element : v) {
            if constexpr (std::is_same_v<T, std::vector<std::string>>) {
              writer.String(element);
            } else if constexpr (std::is_same_v<T, std::vector<int64_t>>) {
              writer.Int(element);
            } else if constexpr (std::is_same_v<T, std::vector<bool>>) {
              writer.Bool(element);
            } else if constexpr (std::is_same_v<T, std::vector<float>>) {
              writer.Float32(element);
            } else {
              static_assert(std::is_same_v<T, List>);
              WriteValue(writer, element);
            }
          }
          writer.EndArray();
        }
      },
      static_cast<const ValueVariant&>(value));
}

}  // namespace common
