// Reading JSON: parsing through nlohmann/json (no exception leaves this library), record-style
// member lookup, the end of a pipe's first value, and the source texts of parsed values.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_fwd.h"

namespace json {

/// Parses `text`, which must hold exactly one JSON value (surrounding white space allowed).
Result<Document> Parse(std::string_view text);

/// Parses the first JSON value of `text`; whatever follows that value is not looked at.
Result<Document> ParseFirst(std::string_view text);

/// Follows a JSON text chunk by chunk, for a reader of a pipe that needs its first value only:
/// tells once that value is complete, or once the text can no longer be JSON (the parser then
/// says why). A scalar at the top level ends with the first byte that cannot belong to it.
class FirstValueScanner {
 public:
  /// Takes the next chunk; true once the first value has ended within what was fed so far.
  bool Feed(std::string_view chunk);

 private:
  int depth_ = 0;
  bool started_ = false;
  bool scalar_ = false;
  bool inString_ = false;
  bool escaped_ = false;
  bool done_ = false;
};

/// A FirstValueScanner wrapped as a function, as a reader of a pipe takes it.
std::function<bool(std::string_view)> FirstValueReader();

/// Record-style member lookup: the value of the last member of `object` whose name equals
/// `name` ignoring letter case, or nullptr (also when `object` is not an object).
const Document* Member(const Document& object, std::string_view name);

/// The JSON kind of `doc` as a word for messages: "null", "bool", "number", "string",
/// "array", "object".
std::string_view KindName(const Document& doc);

/// Source texts of parsed values, for members that are kept as JSON text rather than read.
/// Each takes the text that a document was parsed from (Parse or ParseFirst accepted it); on
/// other text the result is unspecified but always lies within `text`.

/// The first JSON value of `text`, without the white space around it.
std::string_view ValueText(std::string_view text);

/// The text of the member that Member() finds in the object whose text is `objectText`;
/// nullopt when there is none or the value is no object.
std::optional<std::string_view> MemberText(std::string_view objectText, std::string_view name);

/// The texts of the elements of the array whose text is `arrayText`, in order; empty when the
/// value is no array.
std::vector<std::string_view> ElementTexts(std::string_view arrayText);

}  // namespace json
