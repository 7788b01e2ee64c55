#include "common/json_members.h"

#include <fmt/format.h>

#include <utility>

#include "json/json.h"

namespace common {

Status WrongKind(std::string_view member, std::string_view context, std::string_view expected,
                 const json::Document& found) {
  return Fail(fmt::format("the member \"{}\" of {} must be {}, found {}", member, context, expected,
                          json::KindName(found)));
}

Status ReadText(const json::Document& object, std::string_view member, std::string_view context,
                std::string& out) {
  const json::Document* value = json::Member(object, member);
  if (value == nullptr || value->is_null()) return {};
  if (!value->is_string()) return WrongKind(member, context, "a string", *value);
  out = value->get_ref<const std::string&>();
  return {};
}

Status ReadTexts(const json::Document& object, std::string_view member, std::string_view context,
                 std::vector<std::string>& out) {
  const json::Document* value = json::Member(object, member);
  if (value == nullptr || value->is_null()) return {};
  if (!value->is_array()) return WrongKind(member, context, "an array of strings", *value);
  std::vector<std::string> texts;
  texts.reserve(value->size());
  for (const json::Document& element : *value) {
    if (element.is_null()) {
      texts.emplace_back();
    } else if (element.is_string()) {
      texts.push_back(element.get_ref<const std::string&>());
    } else {
      return WrongKind(member, context, "an array of strings", element);
    }
  }
  out = std::move(texts);
  return {};
}

}  // namespace common
