#include "adapters/external/result_members.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/quote.h"
#include "common/text.h"
#include "json/json.h"
#include "wildcards/match.h"

namespace external {

namespace {

struct Walker {
  const common::Storage& taken;
  const std::vector<std::string>& produce;
  const std::function<bool(std::string_view)>& declared;
  const json::Document* written;
  std::vector<std::string> warnings;

  // True when `value` stands unchanged under `names` in what went to the tool.
  bool leftAlone(const std::vector<std::string>& names, const json::Document& value) const {
    const json::Document* at = written;
    for (const std::string& name : names) {
      if (at == nullptr || !at->is_object()) return false;
      auto it = at->find(name);
      if (it == at->end()) return false;
      at = &*it;
    }
    return at != nullptr && *at == value;
  }

  // Whether a produce entry names `key`, read as the store reads names ("_" as ".").
  bool producedBy(const std::string& key) const {
    return std::any_of(produce.begin(), produce.end(), [&](const std::string& entry) {
      std::string dotted = entry;
      std::replace(dotted.begin(), dotted.end(), '_', '.');
      return wildcards::MatchesPattern(dotted, key);
    });
  }

  // `names`: the member names from the top down to the value, as written.
  void leaf(const std::vector<std::string>& names, const std::string& readerKey,
            const json::Document& value) {
    if (value.is_null() || leftAlone(names, value)) return;
    if (auto it = taken.Resources.find(readerKey);
        it != taken.Resources.end() && it->second.Value.HasValue()) {
      return;
    }
    std::string written;
    bool flat = false;
    std::string underscored;  // the first member name whose "_" was taken for a word boundary
    for (const std::string& name : names) {
      if (!written.empty()) written += '.';
      written += name;
      if (name.find('.') != std::string::npos) flat = true;
      if (underscored.empty() && name.find('_') != std::string::npos) underscored = name;
    }
    // One member at the top for several words is written flat, whatever joins them.
    if (names.size() == 1 && !underscored.empty()) flat = true;
    const std::string key = common::StoreKey(written);
    std::vector<std::string> fixes;
    if (flat || !underscored.empty()) {
      // The value as it must be written: one object per word of the name. Only numbers and
      // truth values are shown; a text or a list may be a secret.
      json::Document nested =
          value.is_number() || value.is_boolean() ? value : json::Document("...");
      std::string word;
      std::vector<std::string> words;
      for (char c : key) {
        if (c == '.') {
          words.push_back(std::move(word));
          word.clear();
        } else {
          word += c;
        }
      }
      words.push_back(std::move(word));
      for (auto it = words.rbegin(); it != words.rend(); ++it) {
        json::Document outer = json::Document::object();
        outer[*it] = std::move(nested);
        nested = std::move(outer);
      }
      if (flat) {
        fixes.push_back(fmt::format("written flat; write nested objects: {}", nested.dump()));
      } else {
        // In a name "_" joins words as "." does, and a results file nests every word.
        fixes.push_back(fmt::format(
            "\"_\" in the member {} joins words as \".\" does, and a results file holds each "
            "word as an object of its own; this nested form would have been taken: {}",
            base::QuoteVisible(underscored), nested.dump()));
      }
    }
    if (!declared(key)) {
      fixes.push_back(fmt::format("no schema declares {}; declare it with --model", key));
    } else if (!producedBy(key)) {
      fixes.push_back(
          fmt::format("{} is not among the adapter's produce patterns; add it to produce", key));
    }
    if (fixes.empty()) return;  // taken under another spelling of the same key
    std::string text = fmt::format("Dropped result member {}: ", base::QuoteVisible(written));
    for (size_t i = 0; i < fixes.size(); ++i) {
      if (i > 0) text += "; ";
      text += fixes[i];
    }
    warnings.push_back(std::move(text));
  }

  void walk(const json::Document& object, std::vector<std::string>& names,
            const std::string& prefix) {
    for (auto it = object.begin(); it != object.end(); ++it) {
      // The adapters document's own members.
      if (names.empty() && (it.key() == "adapters" || it.key() == "schema")) continue;
      names.push_back(it.key());
      const std::string readerKey =
          prefix.empty() ? common::ToLower(it.key()) : prefix + "." + common::ToLower(it.key());
      const json::Document& member = it.value();
      // The reader takes an object whole where its key is declared, else reads into it; a
      // value at the top level it never takes.
      if (member.is_object() && !(names.size() > 1 && taken.Resources.contains(readerKey))) {
        walk(member, names, readerKey);
      } else {
        leaf(names, readerKey, member);
      }
      names.pop_back();
    }
  }
};

}  // namespace

std::vector<std::string> DroppedMemberWarnings(
    const json::Document& document, const common::Storage& taken,
    const std::vector<std::string>& produce, const std::function<bool(std::string_view)>& declared,
    const json::Document* written) {
  Walker w{taken, produce, declared, written, {}};
  if (!document.is_object()) return {};
  std::vector<std::string> names;
  w.walk(document, names, "");
  return std::move(w.warnings);
}

}  // namespace external
