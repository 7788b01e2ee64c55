// JSON reading and writing in the project's exact byte format.
//
// Reading goes through nlohmann/json; no exception leaves this library. Writing is our own
// streaming writer, because the byte format (escapes, float forms, indentation) is exact.
// This is the one library that both programs link.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace json {

/// An order-preserving DOM: object members keep the order in which they were read.
/// For repeated member names the last member wins, with its value and at its position.
using Document = nlohmann::ordered_json;

// Errors are the system's error values; their text is one readable line.
using base::Error;
using base::Result;

/// Deepest nesting of arrays and objects the readers accept; deeper input is an error,
/// so that no reader or converter recurses without bound.
inline constexpr int kMaxDepth = 512;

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

/// Streaming writer. Compact, or indented by two spaces per level with one member or element
/// per line and ": " after a name; empty containers are written as {} and [].
/// Strings are written as base::AppendJsonQuoted writes them.
/// Doubles (and float32 values) use the shortest form that reads back to the same value,
/// plain when the magnitude is 0 or in [1e-6, 1e21), else with an exponent like 1e+21, 1e-7.
/// NaN and infinities make the whole document an encoding error.
/// The caller supplies keys in the order they are to appear (sort map keys before writing).
class Writer {
 public:
  explicit Writer(bool indent = false) : indent_(indent) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  /// Member name inside an object; the next value call writes the member's value.
  void Key(std::string_view name);
  void String(std::string_view text);
  void Int(int64_t value);
  void Uint(uint64_t value);
  void Double(double value);
  void Float32(float value);
  void Bool(bool value);
  void Null();
  /// Writes a parsed document. With `sortKeys`, object members in ascending byte order of
  /// their names; otherwise in the document's own order.
  void Value(const Document& doc, bool sortKeys);
  /// Writes `text`, one JSON value, as it stands: tokens, member order, repeated members and
  /// escapes are kept, only the white space between tokens is dropped (compact) or made anew
  /// at the writer's depth (indented). Inside strings, `<` `>` `&` U+2028 U+2029 are escaped as
  /// String() escapes them, so that every document keeps the writer's string rule. Text that
  /// is not exactly one JSON value is an encoding error.
  void Raw(std::string_view text);

  /// The text written so far, or the encoding error (NaN, infinity) if one occurred.
  /// Unbalanced calls (a value without a member name, a missing End..., no value or more
  /// than one top-level value) are an error too. Adds no trailing line feed.
  Result<std::string> Finish() &&;

 private:
  void beforeValue();
  void newline();
  void close(bool isObject);
  void fail(std::string message);

  struct Level {
    bool isObject;
    bool empty = true;
  };
  bool indent_;
  bool afterKey_ = false;
  bool started_ = false;
  std::vector<Level> stack_;
  std::string out_;
  std::string error_;
};

/// Shortest text of `value` in the writer's float format, or an error for NaN/infinity.
Result<std::string> FormatDouble(double value);
Result<std::string> FormatFloat32(float value);

/// Serialises a parsed document in one call (see Writer::Value).
Result<std::string> Write(const Document& doc, bool indent, bool sortKeys);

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
