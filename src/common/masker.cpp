#include "common/masker.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "base/quote.h"
#include "json/writer.h"

namespace common {

namespace {

constexpr std::uint32_t kNoState = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kAccepts = 0x80000000u;
constexpr std::uint32_t kRowMask = ~kAccepts;

void addText(std::string text, std::vector<std::string>& texts) {
  if (text.size() >= Masker::kMinLength) texts.push_back(std::move(text));
}

constexpr std::string_view kBase64Digits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The base64 digits that `text` alone decides when it begins `offset` bytes (0, 1 or 2) into a
// group of three: the digits shared with neighbouring bytes, and the padding, left out.
std::string base64Inside(std::string_view text, std::size_t offset) {
  std::string bytes(offset, '\0');
  bytes.append(text);
  std::string digits;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) digits += kBase64Digits[(group >> shift) & 63];
  }
  // Digit k covers bits [6k, 6k + 6) of the bytes; those of `text` are [8 offset, 8 size).
  const std::size_t first = (8 * offset + 5) / 6;
  const std::size_t last = 8 * bytes.size() / 6;
  return first < last ? digits.substr(first, last - first) : std::string();
}

// Every byte but the unreserved ones (letters, digits, "-", ".", "_", "~") as %XX.
std::string urlEncoded(std::string_view text) {
  static constexpr std::string_view hex = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 15];
    }
  }
  return out;
}

// The forms in which a tool may pass a secret on: base64 at each of the three alignments, and
// URL-encoded.
void addEncoded(std::string_view text, std::vector<std::string>& texts) {
  if (text.size() < Masker::kMinLength) return;
  for (std::size_t offset = 0; offset < 3; ++offset) addText(base64Inside(text, offset), texts);
  if (std::string encoded = urlEncoded(text); encoded != text) addText(std::move(encoded), texts);
}

// The text as it is and as the JSON writer puts it between quotes, line by line for a text with
// line feeds (the escaped form has none: it stays whole), and its encoded forms.
void addString(std::string_view text, std::vector<std::string>& texts, bool& hasShort,
               bool encoded) {
  std::string_view rest = text;
  for (;;) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty() && line.size() < Masker::kMinLength) hasShort = true;
    addText(std::string(line), texts);
    if (encoded && line.size() != text.size()) addEncoded(line, texts);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (text.size() < Masker::kMinLength) return;
  if (encoded) addEncoded(text, texts);
  std::string quoted;
  base::AppendJsonQuoted(quoted, text);
  std::string escaped = quoted.substr(1, quoted.size() - 2);
  if (escaped != text) addText(std::move(escaped), texts);
}

std::optional<std::string> written(json::Result<std::string> text) {
  if (!text) return std::nullopt;  // NaN and infinities: the writer has no form for them
  return std::move(*text);
}

// A number's text form, and the JSON writer's form where that differs.
void addNumber(std::string text, std::optional<std::string> written,
               std::vector<std::string>& texts, bool& hasShort, bool encoded) {
  if (text.size() < Masker::kMinLength) {
    hasShort = true;
    return;
  }
  if (written && *written != text) addText(std::move(*written), texts);
  if (encoded) addEncoded(text, texts);
  addText(std::move(text), texts);
}

}  // namespace

Masker::Masker() : longest_(1, 0), rows_(columns_, 0) {}

Masker::Masker(const std::vector<std::string>& patterns) {
  std::vector<std::string_view> kept;
  for (const std::string& pattern : patterns) {
    if (pattern.size() >= kMinLength && pattern.find('\n') == std::string::npos) {
      kept.push_back(pattern);
    }
  }
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  // The table takes a row per pattern byte; shortest first, patterns are taken while it stays
  // within its bound, so that a huge value cannot take the masks of the others with it.
  std::stable_sort(kept.begin(), kept.end(),
                   [](std::string_view a, std::string_view b) { return a.size() < b.size(); });
  std::size_t states = 1;
  for (std::size_t k = 0; k < kept.size(); ++k) {
    std::size_t columns = columns_;
    for (unsigned char byte : kept[k]) {
      if (column_[byte] == 0) column_[byte] = static_cast<std::uint16_t>(columns++);
    }
    if ((states + kept[k].size()) * columns > kMaxTableEntries) {
      for (unsigned char byte : kept[k]) {
        if (column_[byte] >= columns_) column_[byte] = 0;
      }
      kept.resize(k);
      break;
    }
    columns_ = columns;
    states += kept[k].size();
  }
  patterns_ = kept.size();

  // The trie, then the failure links breadth first, each missing transition filled in from the
  // failure state's row so that scanning takes exactly one step per byte.
  next_.assign(columns_, kNoState);
  longest_.assign(1, 0);
  for (std::string_view pattern : kept) {
    std::uint32_t state = 0;
    for (unsigned char byte : pattern) {
      std::uint32_t& slot = next_[state * columns_ + column_[byte]];
      if (slot == kNoState) {
        slot = static_cast<std::uint32_t>(longest_.size());
        longest_.push_back(0);
        next_.resize(next_.size() + columns_, kNoState);
      }
      state = next_[state * columns_ + column_[byte]];
    }
    longest_[state] = static_cast<std::uint32_t>(pattern.size());
  }

  std::vector<std::uint32_t> fail(longest_.size(), 0);
  std::vector<std::uint32_t> queue;
  queue.reserve(longest_.size());
  // Column 0 belongs to no pattern: from every state it leads to the root.
  for (std::size_t c = 0; c < columns_; ++c) {
    std::uint32_t& slot = next_[c];
    if (slot == kNoState || c == 0) {
      slot = 0;
    } else {
      queue.push_back(slot);
    }
  }
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const std::uint32_t state = queue[head];
    longest_[state] = std::max(longest_[state], longest_[fail[state]]);
    for (std::size_t c = 0; c < columns_; ++c) {
      std::uint32_t& slot = next_[state * columns_ + c];
      const std::uint32_t viaFail = next_[fail[state] * columns_ + c];
      if (slot == kNoState || c == 0) {
        slot = c == 0 ? 0 : viaFail;
      } else {
        fail[slot] = viaFail;
        queue.push_back(slot);
      }
    }
  }

  // The scanning form: each entry the row offset of its target state, marked when a pattern
  // ends there, and the root's row by byte.
  rows_.resize(next_.size());
  for (std::size_t i = 0; i < next_.size(); ++i) {
    const std::uint32_t target = next_[i];
    rows_[i] =
        static_cast<std::uint32_t>(target * columns_) | (longest_[target] != 0 ? kAccepts : 0);
  }
  for (std::size_t byte = 0; byte < 256; ++byte) root_[byte] = rows_[column_[byte]];
  next_.clear();
  next_.shrink_to_fit();
}

bool Masker::Find(std::string_view text, std::vector<Range>& ranges) const {
  if (patterns_ == 0) return false;
  // Occurrences as [begin, end), found in the order of their ends; only the longest one ending
  // at a byte is needed, as it covers the shorter ones.
  std::vector<Range> found;
  const std::uint32_t* rows = rows_.data();
  const std::uint16_t* column = column_.data();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::uint32_t row = 0;
  for (std::size_t i = 0; i < size; ++i) {
    std::uint32_t step;
    if (row == 0) {
      // Outside every pattern: only a byte that begins one leads anywhere.
      while (i < size && root_[bytes[i]] == 0) ++i;
      if (i == size) break;
      step = root_[bytes[i]];
    } else {
      step = rows[row + column[bytes[i]]];
    }
    row = step & kRowMask;
    if ((step & kAccepts) != 0) {
      const std::size_t length = longest_[row / columns_];
      found.push_back({i + 1 - length, i + 1});
    }
  }
  if (found.empty()) return false;

  // A later occurrence may begin before an earlier one (a long pattern around a short one).
  std::sort(found.begin(), found.end(),
            [](const Range& a, const Range& b) { return a.begin < b.begin; });
  for (std::size_t i = 0; i < found.size();) {
    Range merged = found[i++];
    while (i < found.size() && found[i].begin < merged.end) {
      merged.end = std::max(merged.end, found[i++].end);
    }
    ranges.push_back(merged);
  }
  return true;
}

std::string Masker::Apply(std::string_view text, const std::vector<Range>& ranges) {
  std::string result;
  result.reserve(text.size());
  std::size_t copied = 0;
  for (const Range& range : ranges) {
    if (range.begin >= text.size()) break;
    result.append(text.substr(copied, range.begin - copied));
    result.append(kMask);
    copied = std::min(range.end, text.size());
  }
  result.append(text.substr(copied));
  return result;
}

bool Masker::Mask(std::string_view text, std::string& out) const {
  std::vector<Range> ranges;
  if (!Find(text, ranges)) return false;
  out = Apply(text, ranges);
  return true;
}

std::string Masker::Masked(std::string_view text) const {
  std::string out;
  if (!Mask(text, out)) out = std::string(text);
  return out;
}

void AppendSecretTexts(const Value& value, std::vector<std::string>& texts, bool& hasShort,
                       bool encoded) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          // nothing to hide
        } else if constexpr (std::is_same_v<T, std::string>) {
          addString(v, texts, hasShort, encoded);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          addNumber(std::to_string(v), std::nullopt, texts, hasShort, encoded);
        } else if constexpr (std::is_same_v<T, double>) {
          addNumber(FormatFloat(v), written(json::FormatDouble(v)), texts, hasShort, encoded);
        } else if constexpr (std::is_same_v<T, float>) {
          addNumber(FormatFloat(v), written(json::FormatFloat32(v)), texts, hasShort, encoded);
        } else if constexpr (std::is_same_v<T, bool>) {
          addText(v ? "true" : "false", texts);
        } else if constexpr (std::is_same_v<T, Object>) {
          for (const auto& [name, member] : v) AppendSecretTexts(member, texts, hasShort, encoded);
        } else if constexpr (std::is_same_v<T, std::vector<bool>>) {
          for (bool element : v) AppendSecretTexts(Value(element), texts, hasShort, encoded);
        } else {
          for (const auto& element : v) AppendSecretTexts(Value(element), texts, hasShort, encoded);
        }
      },
      static_cast<const ValueVariant&>(value));
}

}  // namespace common
