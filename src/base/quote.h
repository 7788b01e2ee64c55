// Texts in double quotes, in the three forms the system writes.
//
// - JSON form (AppendJsonQuoted): a JSON string literal in the exact bytes of our JSON writer.
// - Visible form (QuoteVisible): for values inside messages; every character that does not show
//   as itself is written as an escape, so that two different texts never look the same.
// - Message form (QuoteMessage): for names (paths, programs) inside the platform layer's
//   messages; only `"`, `\` and ASCII control bytes are escaped, every other byte is kept.
#pragma once

#include <string>
#include <string_view>

namespace base {

/// Appends `text` as a JSON string literal (with quotes) to `out`. Escapes `"` `\` and control
/// characters (\n \r \t, others \u00XX), `<` `>` `&` as \u003c \u003e \u0026, U+2028/U+2029 as
/// \u2028/\u2029, and every byte that starts no well-formed UTF-8 sequence as \ufffd.
void AppendJsonQuoted(std::string& out, std::string_view text);

/// `text` in double quotes with `"` and `\` escaped, \a \b \f \n \r \t \v for those controls,
/// \xHH for other ASCII controls and for malformed UTF-8 bytes, \uHHHH or \UHHHHHHHH for code
/// points that do not show (controls, spaces other than the blank, separators, invisible format
/// characters, private use, noncharacters); other characters are kept as they are.
std::string QuoteVisible(std::string_view text);

/// `text` in double quotes with `"`, `\`, \n \r \t escaped and other ASCII control bytes
/// (and DEL) written as \xhh; all other bytes as they are.
std::string QuoteMessage(std::string_view text);

}  // namespace base
