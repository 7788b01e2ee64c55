// Reads arbitrary bytes as a schema document, declares what it read in a store (naming rules,
// collisions, limits), and writes the document back. Errors are fine; crashes, hangs and
// changed documents are not.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/schema_document.h"
#include "common/storage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto model = common::ParseModel(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!model) return 0;

  common::Storage store;
  (void)store.Initialize(model->Schema);
  (void)store.ValidateAndInitializeSchema(model->Schema);
  for (const auto& [key, resource] : store.Resources) {
    (void)store.GetWildCardPatternMatches(key);
  }

  auto written = common::ModelToJson(*model);
  if (!written) __builtin_trap();
  auto again = common::ParseModel(*written);
  if (!again) __builtin_trap();
  auto rewritten = common::ModelToJson(*again);
  if (!rewritten || *rewritten != *written) __builtin_trap();
  return 0;
}
