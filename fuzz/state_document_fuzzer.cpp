// Reads arbitrary bytes as a state document and as a data document into a store that declares
// one resource of every type, through the fast reader and the general one, and writes what was
// read back. Reading may fail with an error but never crash; both readers must agree; whatever
// was read must write; and a document read back and written again must not change any more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/state_file.h"
#include "common/state_file_internal.h"
#include "common/storage.h"

namespace {

const common::Storage& declarations() {
  static const common::Storage store = [] {
    common::Storage s;
    const common::SchemaMap schema = {
        {"a.int", {"", "int"}},          {"a.float", {"", "float"}},
        {"a.string", {"", "string"}},    {"a.bool", {"", "bool"}},
        {"a.strings", {"", "[]string"}}, {"a.ints", {"", "[]int"}},
        {"a.bools", {"", "[]bool"}},     {"a.floats", {"", "[]float"}},
        {"Build_Number", {"", "int"}},   {"deep.b.c.d", {"", "string"}},
        {"Scan.Tags", {"", "[]string"}}, {"odd.type", {"", "INT"}},
    };
    if (!s.Initialize(schema)) std::abort();
    return s;
  }();
  return store;
}

class CountingSetter : public common::DataSetter {
 public:
  common::Status Append(std::string_view, const common::Value&) override { return {}; }
  common::Status Set(std::string_view key, const common::Value&) override {
    if (key.size() % 7 == 0) return common::Fail("refused");
    return {};
  }
};

std::string written(const common::StateFile& state) {
  auto text = state.MarshalJSON(/*indent=*/true);
  return text ? *text : "error: " + text.error().Text();
}

// The two readers must agree on success and on everything they read.
void compareReaders(std::string_view text) {
  common::StateFile fast{declarations(), {}};
  common::StateFile general{declarations(), {}};
  const bool fastRead = common::internal::FastReadStateFile(fast, text);
  const bool generalRead = common::internal::GeneralReadStateFile(general, text).has_value();
  if (fastRead && (!generalRead || written(fast) != written(general))) __builtin_trap();

  common::Storage fastData = declarations();
  common::Storage generalData = declarations();
  if (common::internal::FastUnmarshalJSON(fastData, text)) {
    if (!common::internal::GeneralUnmarshalJSON(generalData, text)) __builtin_trap();
    auto a = common::MarshalJSON(fastData);
    auto b = common::MarshalJSON(generalData);
    if (a.has_value() != b.has_value() || (a && *a != *b)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  compareReaders(text);

  common::StateFile state{declarations(), {}};
  if (!common::ReadStateFile(state, text)) return 0;

  CountingSetter setter;
  (void)common::MergeStorage(declarations(), state.Data, setter);

  // A value converted from text may be an infinity, which the writer refuses: an error, not a
  // crash.
  auto first = state.MarshalJSON(/*indent=*/true);
  if (!first) return 0;
  // Reading rounds integers beyond 2^53 and converts texts; after one round nothing changes.
  common::StateFile second{declarations(), {}};
  if (!common::ReadStateFile(second, *first)) __builtin_trap();
  const std::string secondText = written(second);
  common::StateFile third{declarations(), {}};
  if (!common::ReadStateFile(third, secondText)) __builtin_trap();
  if (written(third) != secondText) __builtin_trap();
  return 0;
}
