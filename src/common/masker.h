// Masking of secret texts: every occurrence of any of a set of texts replaced by "[MASKED]",
// found in one pass over the text whatever the number of texts.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/value.h"

namespace common {

/// Replaces the occurrences of a fixed set of patterns. Immutable once built, so one masker may
/// be used from any number of threads at once.
class Masker {
 public:
  /// What stands in place of a masked text.
  static constexpr std::string_view kMask = "[MASKED]";
  /// Patterns shorter than this are not masked: they would garble every line.
  static constexpr std::size_t kMinLength = 4;
  /// Bound of the automaton's table (entries of 4 bytes): about 100 KiB of patterns in all.
  /// Patterns beyond it, longest first, are left out.
  static constexpr std::size_t kMaxTableEntries = std::size_t{1} << 25;

  /// Masks nothing.
  Masker();
  /// Masks `patterns`; patterns shorter than kMinLength or holding a line feed are left out, so
  /// a match never spans two lines and masking a block of lines equals masking each line.
  explicit Masker(const std::vector<std::string>& patterns);

  /// True when there is no pattern to look for.
  bool Empty() const { return patterns_ == 0; }

  /// Bytes [begin, end) of a text.
  struct Range {
    std::size_t begin;
    std::size_t end;
  };
  /// Appends to `ranges` the runs of `text` to be masked, in order: each run covers
  /// occurrences that overlap one another. Returns false, appending nothing, when there is none.
  bool Find(std::string_view text, std::vector<Range>& ranges) const;
  /// `text` with each of `ranges` (in order and apart, as Find gives them) replaced by kMask;
  /// what of a range lies beyond the end of `text` is ignored.
  static std::string Apply(std::string_view text, const std::vector<Range>& ranges);

  /// Writes `text` with every byte that lies inside an occurrence of a pattern replaced into
  /// `out`: each run of overlapping occurrences becomes one kMask, occurrences that merely touch
  /// stay two. Returns false, leaving `out` as it was, when `text` holds no pattern.
  bool Mask(std::string_view text, std::string& out) const;
  /// `text` masked (a copy of it when nothing matched).
  std::string Masked(std::string_view text) const;

 private:
  std::size_t patterns_ = 0;
  /// Byte to column: bytes that occur in no pattern share column 0, which always leads back to
  /// the root, so the table stays small.
  std::array<std::uint16_t, 256> column_{};
  std::size_t columns_ = 1;
  /// Complete transition table of the automaton, row by state, while it is built.
  std::vector<std::uint32_t> next_;
  /// For each state, the length of the longest pattern that ends there (0: none).
  std::vector<std::uint32_t> longest_;
  /// The table as scanning reads it: each entry the offset of its target's row, with the top
  /// bit set where a pattern ends; and the root's entries by byte.
  std::vector<std::uint32_t> rows_;
  std::array<std::uint32_t, 256> root_{};
};

/// The texts by which `value` may show in a program's output, for masking it: the text form of
/// a scalar, of each element of a list and each member value of an object (not of the list or
/// the object as a whole), each text both as it is and as the JSON writer escapes it inside a
/// string, and a number also in the writer's number format. A text with line feeds gives each of
/// its lines (without a closing carriage return) instead of the whole. Texts shorter than
/// Masker::kMinLength are not added; `hasShort` is set when a non-empty one was left out.
/// With `encoded`, each text form (and each line of a text) is also added in the forms a tool
/// may pass it on in: base64 at each of the three byte alignments (the digits that depend on
/// neighbouring bytes and the padding left out) and URL-encoded (every byte but letters, digits
/// and "-._~" as %XX), where that differs.
void AppendSecretTexts(const Value& value, std::vector<std::string>& texts, bool& hasShort,
                       bool encoded = true);

/// The current masker, replaced by one writer and read by any thread. Never holds nullptr.
class MaskerCell {
 public:
  MaskerCell() : current_(std::make_shared<const Masker>()) {}

  std::shared_ptr<const Masker> Get() const {
    std::lock_guard lock(mu_);
    return current_;
  }
  void Set(std::shared_ptr<const Masker> masker) {
    if (!masker) masker = std::make_shared<const Masker>();
    std::lock_guard lock(mu_);
    current_ = std::move(masker);
  }

 private:
  mutable std::mutex mu_;  // guards current_ only: a reader copies the pointer and lets go
  std::shared_ptr<const Masker> current_;
};

}  // namespace common
