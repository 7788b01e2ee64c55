// Values read from a document, made into their resource's declared type: typed lists straight
// from the elements where they already have the element type, everything else through Convert.
#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/state_file_internal.h"
#include "common/type_conversions.h"

namespace common {

namespace {

// A list read from JSON whose elements already are of a typed list's element type becomes
// that list directly, as Convert would make it; nullopt leaves the case to Convert.
std::optional<Value> directList(List& list, std::string_view type) {
  if (type == "[]string") {
    for (const Value& element : list) {
      if (!element.Is<std::string>()) return std::nullopt;
    }
    std::vector<std::string> out;
    out.reserve(list.size());
    for (Value& element : list) out.push_back(std::move(element.As<std::string>()));
    return Value(std::move(out));
  }
  if (type == "[]bool") {
    std::vector<bool> out;
    out.reserve(list.size());
    for (const Value& element : list) {
      const bool* flag = element.If<bool>();
      if (flag == nullptr) return std::nullopt;
      out.push_back(*flag);
    }
    return Value(std::move(out));
  }
  if (type == "[]int") {
    // Whole numbers of at most 2^53 in magnitude are exact: their JSON text is the integer.
    std::vector<int64_t> out;
    out.reserve(list.size());
    for (const Value& element : list) {
      const double* number = element.If<double>();
      if (number == nullptr || std::trunc(*number) != *number || std::fabs(*number) > 0x1p53) {
        return std::nullopt;
      }
      out.push_back(static_cast<int64_t>(*number));
    }
    return Value(std::move(out));
  }
  if (type == "[]float") {
    // A double that is exactly a normal float32 (or a zero of either sign) rounds to it from
    // any text that reads back to the double.
    std::vector<float> out;
    out.reserve(list.size());
    for (const Value& element : list) {
      const double* number = element.If<double>();
      if (number == nullptr) return std::nullopt;
      if (*number == 0) {
        out.push_back(static_cast<float>(*number));
        continue;
      }
      const auto single = static_cast<float>(*number);
      if (static_cast<double>(single) != *number || std::fpclassify(single) != FP_NORMAL) {
        return std::nullopt;
      }
      out.push_back(single);
    }
    return Value(std::move(out));
  }
  return std::nullopt;
}

}  // namespace

namespace internal {

ptrdiff_t ListLength(const Value& value) {
  return std::visit(
      [](const auto& v) -> ptrdiff_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::vector<std::string>> ||
                      std::is_same_v<T, std::vector<int64_t>> ||
                      std::is_same_v<T, std::vector<bool>> ||
                      std::is_same_v<T, std::vector<float>> || std::is_same_v<T, List>) {
          return static_cast<ptrdiff_t>(v.size());
        } else {
          return -1;
        }
      },
      static_cast<const ValueVariant&>(value));
}

Result<Value> ToDeclaredType(Value value, std::string_view type, std::string_view key,
                             std::string* note) {
  if (note != nullptr) note->clear();
  if (TypeName(value) == type) return value;
  if (Status fits = CheckRange(value, type, key); !fits) return std::unexpected(fits.error());
  if (note != nullptr) *note = ConversionLoss(value, type, key);
  if (List* list = std::get_if<List>(&value)) {
    if (auto direct = directList(*list, type)) return std::move(*direct);
  }
  auto converted = Convert(value, type);
  if (!converted) {
    return Fail(fmt::format(
        "the type of the value '{}' in state file do not match with the type '{}' associated "
        "with the resource '{}'",
        TypeName(value), type, key));
  }
  return std::move(*converted);
}

}  // namespace internal

}  // namespace common
