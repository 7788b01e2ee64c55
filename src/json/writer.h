// Writing JSON in the project's exact byte format: our own streaming writer, because the byte
// format (escapes, float forms, indentation) is exact.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_fwd.h"

namespace json {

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

}  // namespace json
