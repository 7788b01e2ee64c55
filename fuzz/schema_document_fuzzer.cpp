// Reads arbitrary bytes as a schema document, checks the result against the general reader,
// declares what it read in a store (naming rules, collisions, limits), and writes the document
// back. Errors are fine; crashes, hangs, disagreements and changed documents are not.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/schema_document.h"
#include "common/storage.h"
#include "json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto model = common::ParseModel(text);

  // The one-pass reader agrees with the general reader, in the model and in the message.
  auto doc = json::Parse(text);
  auto general = doc ? common::ModelFromJson(*doc) : common::Fail(doc.error());
  if (model.has_value() != general.has_value()) __builtin_trap();
  if (model && (model->Version != general->Version || model->Schema != general->Schema)) {
    __builtin_trap();
  }
  if (!model && model.error().Text() != general.error().Text()) __builtin_trap();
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
