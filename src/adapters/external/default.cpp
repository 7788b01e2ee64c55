#include "adapters/external/default.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "common/json_members.h"
#include "common/value_json.h"
#include "json/json.h"

namespace external {

namespace {

constexpr std::string_view kContext = "the config block of a default adapter";

}  // namespace

common::Result<DefaultConfig> defaultConfigFromJson(const json::Document& doc) {
  DefaultConfig config;
  if (doc.is_null()) return config;
  if (!doc.is_object()) {
    return common::Fail(
        fmt::format("{} must be a JSON object, found {}", kContext, json::KindName(doc)));
  }
  if (const json::Document* set = json::Member(doc, "set"); set != nullptr && !set->is_null()) {
    if (!set->is_object()) {
      return std::unexpected(common::WrongKind("set", kContext, "an object", *set).error());
    }
    if (auto key = common::ReadText(*set, "key", kContext, config.Set.Key); !key) {
      return std::unexpected(std::move(key.error()));
    }
    if (const json::Document* value = json::Member(*set, "value"); value != nullptr) {
      config.Set.Value = std::make_shared<const json::Document>(*value);
    }
  }
  for (auto [member, field] :
       {std::pair{"command", &config.Command}, std::pair{"optional", &config.Optional}}) {
    if (auto read = common::ReadTexts(doc, member, kContext, *field); !read) {
      return std::unexpected(std::move(read.error()));
    }
  }
  if (auto target = common::ReadText(doc, "target", kContext, config.Target); !target) {
    return std::unexpected(std::move(target.error()));
  }
  return config;
}

common::Status doValidation(const DefaultConfig& config) {
  if (config.Set.Key.empty() && config.Target.empty()) {
    return common::Fail("'set.key' or 'target' field must be provided for default adapters");
  }
  if (config.Set.Key.find('*') != std::string::npos ||
      config.Target.find('*') != std::string::npos) {
    return common::Fail(
        "wildcard characters (*) are not allowed in 'set.key' and 'target' fields of default "
        "adapters");
  }
  return {};
}

DefaultAdapter::DefaultAdapter(common::AdapterConfigPtr record, DefaultConfig config)
    : ConfiguredAdapter(std::move(record)),
      runCommand([](const std::vector<std::string>& command, const std::string& adapterName,
                    const std::string& exchangePath, resources::State& state,
                    const std::function<void()>& readBack) {
        ToolOptions options;
        options.beforeOutput = readBack;
        return execCommand(command, adapterName, exchangePath, state, options);
      }),
      serialize(serializeState),
      deserialize([](const std::vector<std::string>& produce, resources::State& state,
                     const std::string& exchangePath, const std::string& written) {
        resources::ResultsFile results(exchangePath);
        return deSerializeState(produce, state, results, written);
      }),
      config_(std::move(config)) {}

std::vector<std::string> DefaultAdapter::Produces() const {
  if (!config_.Set.Key.empty()) return {config_.Set.Key};
  return {config_.Target};
}

std::vector<std::string> DefaultAdapter::Consumes() const {
  return config_.Optional;
}

common::Status DefaultAdapter::Execute(resources::State& state) {
  if (!config_.Set.Key.empty()) return executeSet(state);
  return executeTarget(state);
}

common::Status DefaultAdapter::executeSet(resources::State& state) {
  if (!config_.Set.Value || config_.Set.Value->is_null()) {
    return common::Fail("default Adapter set.value field cannot be empty or null");
  }
  auto value = common::ValueFromJson(*config_.Set.Value);
  if (!value) return std::unexpected(std::move(value.error()));
  return state.Set(config_.Set.Key, *value);
}

common::Status DefaultAdapter::executeTarget(resources::State& state) {
  auto data = state.LoadData({}, config_.Optional);
  if (!data) return common::Fail(data.error().Wrap("error occurred while loading resources"));
  common::Storage store;
  store.Resources = std::move(*data);
  auto exchange = serialize(store);
  if (!exchange) return std::unexpected(std::move(exchange.error()));
  std::optional<common::Status> readError;
  auto readBack = [&] {
    readError = deserialize({config_.Target}, state, exchange->Path, exchange->Written);
  };
  common::Status runError = runCommand(config_.Command, GetName(), exchange->Path, state, readBack);
  if (!readError) readBack();
  removeExchange(*exchange, state);
  return combineErrors(std::move(runError), std::move(*readError));
}

common::Result<common::AdapterPtr> defaultAdapterRegister(common::AdapterConfigPtr record) {
  // A block that is not there at all is empty text, which the reader refuses in its own words.
  auto block = json::Parse(record->Config);
  if (!block) return common::Fail(std::move(block.error()));
  auto config = defaultConfigFromJson(*block);
  if (!config) return std::unexpected(std::move(config.error()));
  if (auto valid = doValidation(*config); !valid) return std::unexpected(std::move(valid.error()));
  return std::make_shared<DefaultAdapter>(std::move(record), std::move(*config));
}

}  // namespace external
