// Reads arbitrary bytes as an adapters document, builds adapters from what it read, and writes
// the configurations back. Errors are fine; crashes, hangs and changed documents are not.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/adapters.h"
#include "common/schema_document.h"
#include "json/json.h"

namespace {

class NullAdapter : public common::ConfiguredAdapter {
 public:
  using ConfiguredAdapter::ConfiguredAdapter;
  std::vector<std::string> Consumes() const override { return {}; }
  common::Status Execute(resources::State&) override { return {}; }
  std::vector<std::string> Produces() const override { return {}; }
};

std::string writeAll(const common::AdapterHolder& holder) {
  json::Writer writer;
  writer.BeginObject();
  writer.Key("adapters");
  writer.BeginArray();
  for (const auto& config : holder.Adapters) common::WriteAdapterConfig(writer, *config);
  writer.EndArray();
  writer.Key("schema");
  common::WriteSchemaMap(writer, holder.Schema);
  writer.EndObject();
  auto text = std::move(writer).Finish();
  if (!text) __builtin_trap();  // read values are finite: nothing here can fail to encode
  return *text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    common::RegisterAdapterType(
        "ConfiguredExecutable",
        [](common::AdapterConfigPtr config) -> common::Result<common::AdapterPtr> {
          json::Document block;
          if (!config->Config.empty()) {
            auto parsed = json::Parse(config->Config);
            if (!parsed) return common::Fail(std::move(parsed.error()));
            block = std::move(*parsed);
          }
          auto values = common::ConfigValuesFromJson(block);
          if (!values) return std::unexpected(values.error());
          return std::make_shared<NullAdapter>(std::move(config));
        });
    return true;
  }();
  (void)registered;

  common::AdapterHolder holder;
  if (!holder.Read(std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
  for (const auto& config : holder.Adapters) {
    auto adapter = common::AdapterFromConfig(config);
    if (adapter && (*adapter)->AsAdapterConfig() != config) __builtin_trap();
    (void)config->String();
  }
  const std::string written = writeAll(holder);
  common::AdapterHolder again;
  if (!again.Read(written)) __builtin_trap();
  if (writeAll(again) != written) __builtin_trap();
  return 0;
}
