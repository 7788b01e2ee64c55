#include "common/adapters.h"

#include <fmt/format.h>

#include <map>
#include <utility>

#include "base/quote.h"
#include "common/json_members.h"
#include "common/schema_document.h"
#include "common/text.h"
#include "common/value_json.h"
#include "json/json.h"
#include "platform/file.h"

namespace common {

namespace {

// A day: far beyond any tool, and far from the clock's range.
constexpr double kMaxTimeoutSeconds = 86400;

constexpr std::string_view kConfigContext = "an adapter configuration";

Status readObject(const json::Document& object, std::string_view member, std::string_view context,
                  Object& out) {
  const json::Document* value = json::Member(object, member);
  if (value == nullptr || value->is_null()) return {};
  if (!value->is_object()) return WrongKind(member, context, "an object", *value);
  auto read = ValueFromJson(*value);
  if (!read) return std::unexpected(std::move(read.error()));
  out = std::move(read->As<Object>());
  return {};
}

Status readSchemaMap(const json::Document& object, std::string_view member,
                     std::string_view context, SchemaMap& out) {
  const json::Document* value = json::Member(object, member);
  if (value == nullptr || value->is_null()) return {};
  if (!value->is_object()) return WrongKind(member, context, "an object", *value);
  auto map = SchemaMapFromJson(*value);
  if (!map) return std::unexpected(std::move(map.error()));
  out = std::move(*map);
  return {};
}

std::map<std::string, AdapterInitializer, std::less<>>& registry() {
  static std::map<std::string, AdapterInitializer, std::less<>> initializers;
  return initializers;
}

}  // namespace

bool SameDefinition(const AdapterConfig& a, const AdapterConfig& b) {
  if (ToLower(a.Type) != ToLower(b.Type) || ToLower(a.Stage) != ToLower(b.Stage)) return false;
  if (a.Config == b.Config) return true;
  // The same block laid out otherwise (a state document re-indents what it writes back) is the
  // same definition.
  auto left = json::Parse(a.Config);
  auto right = json::Parse(b.Config);
  return left && right && *left == *right;
}

std::string AdapterConfig::String() const {
  std::string text = "[";
  text += base::QuoteVisible(Name);
  text += ' ';
  text += base::QuoteVisible(Type);
  text += ' ';
  text += base::QuoteVisible(GetStatus());
  text += ']';
  return text;
}

Result<AdapterConfigPtr> AdapterConfigFromJson(const json::Document& doc, std::string_view text) {
  auto config = std::make_shared<AdapterConfig>();
  if (doc.is_null()) return config;
  if (!doc.is_object()) {
    return Fail(
        fmt::format("{} must be a JSON object, found {}", kConfigContext, json::KindName(doc)));
  }
  std::string status;
  for (auto [member, field] : {std::pair{"name", &config->Name}, std::pair{"type", &config->Type},
                               std::pair{"stage", &config->Stage}, std::pair{"status", &status}}) {
    if (auto read = ReadText(doc, member, kConfigContext, *field); !read) {
      return std::unexpected(std::move(read.error()));
    }
  }
  config->SetStatus(std::move(status));
  if (auto read = readSchemaMap(doc, "model", kConfigContext, config->Model); !read) {
    return std::unexpected(std::move(read.error()));
  }
  if (auto block = json::MemberText(text, "config")) config->Config = *block;
  return config;
}

Result<std::vector<AdapterConfigPtr>> AdapterConfigsFromJson(const json::Document& doc,
                                                             std::string_view text) {
  std::vector<AdapterConfigPtr> configs;
  if (doc.is_null()) return configs;
  if (!doc.is_array()) {
    return Fail(fmt::format("a list of adapter configurations must be a JSON array, found {}",
                            json::KindName(doc)));
  }
  const std::vector<std::string_view> texts = json::ElementTexts(text);
  if (texts.size() != doc.size()) return Fail("the adapter configurations do not match their text");
  configs.reserve(doc.size());
  for (size_t i = 0; i < doc.size(); ++i) {
    const json::Document& element = doc[i];
    if (element.is_null()) continue;
    auto config = AdapterConfigFromJson(element, texts[i]);
    if (!config) return std::unexpected(std::move(config.error()));
    configs.push_back(std::move(*config));
  }
  return configs;
}

void WriteAdapterConfig(json::Writer& w, const AdapterConfig& config) {
  w.BeginObject();
  w.Key("name");
  w.String(config.Name);
  w.Key("type");
  w.String(config.Type);
  w.Key("stage");
  w.String(config.Stage);
  w.Key("status");
  w.String(config.GetStatus());
  if (!config.Model.empty()) {
    w.Key("model");
    WriteSchemaMap(w, config.Model);
  }
  if (!config.Config.empty()) {
    w.Key("config");
    w.Raw(config.Config);
  }
  w.EndObject();
}

namespace {

// A path pattern of "files" or "outputs" that stays inside the working directory: relative, with
// no ".." part, so that neither hashing nor restoring reaches outside it.
bool insideWorkingDirectory(std::string_view pattern) {
  if (pattern.empty() || pattern.front() == '/' || pattern.front() == '\\') return false;
  if (pattern.size() > 1 && pattern[1] == ':') return false;  // a drive letter
  std::size_t start = 0;
  while (start <= pattern.size()) {
    std::size_t end = pattern.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = pattern.size();
    if (pattern.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

Result<CacheSpec> readCacheSpec(const json::Document& cache) {
  constexpr std::string_view context = "the config's cache";
  if (!cache.is_object()) {
    return Fail(
        fmt::format("the member \"cache\" of the config block must be a JSON object, found {}",
                    json::KindName(cache)));
  }
  CacheSpec spec;
  for (auto [member, field] : {std::pair{"files", &spec.Files}, std::pair{"outputs", &spec.Outputs},
                               std::pair{"env", &spec.Env}}) {
    if (auto read = ReadTexts(cache, member, context, *field); !read) {
      return std::unexpected(std::move(read.error()));
    }
  }
  for (auto [member, field] :
       {std::pair{"files", &spec.Files}, std::pair{"outputs", &spec.Outputs}}) {
    for (const std::string& pattern : *field) {
      if (!insideWorkingDirectory(pattern)) {
        return Fail(
            fmt::format("the member \"{}\" of {} holds {}: a pattern must be a relative "
                        "path inside the working directory, without \"..\"",
                        member, context, base::QuoteVisible(pattern)));
      }
    }
  }
  for (const std::string& name : spec.Env) {
    if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos) {
      return Fail(fmt::format("the member \"env\" of {} holds {}, which is no variable name",
                              context, base::QuoteVisible(name)));
    }
  }
  return spec;
}

}  // namespace

Result<ConfigValues> ConfigValuesFromJson(const json::Document& doc) {
  constexpr std::string_view context = "the config block";
  ConfigValues values;
  if (doc.is_null()) return values;
  if (!doc.is_object()) {
    return Fail(fmt::format("{} must be a JSON object, found {}", context, json::KindName(doc)));
  }
  for (auto [member, field] :
       {std::pair{"command", &values.Command}, std::pair{"optional", &values.Optional},
        std::pair{"require", &values.Require}, std::pair{"produce", &values.Produce},
        std::pair{"conditions", &values.Conditions}}) {
    if (auto read = ReadTexts(doc, member, context, *field); !read) {
      return std::unexpected(std::move(read.error()));
    }
  }
  for (auto [member, field] :
       {std::pair{"success", &values.Success}, std::pair{"failure", &values.Failure}}) {
    if (auto read = readObject(doc, member, context, *field); !read) {
      return std::unexpected(std::move(read.error()));
    }
  }
  if (auto read = ReadText(doc, "exchangeVariable", context, values.ExchangeVariable); !read) {
    return std::unexpected(std::move(read.error()));
  }
  const std::string& variable = values.ExchangeVariable;
  // A BRIDGE_ variable would reach a bridge that the command starts as a resource value.
  if (variable.find_first_of(std::string_view("=\0", 2)) != std::string::npos ||
      ToLower(variable.substr(0, 7)) == "bridge_") {
    return Fail(
        fmt::format("the member \"exchangeVariable\" of {} is not a usable variable "
                    "name: {} (it must not begin with BRIDGE_ or hold \"=\")",
                    context, base::QuoteVisible(variable)));
  }
  // Present but empty would read as "off" and hand the path as the last argument after all.
  if (const json::Document* given = json::Member(doc, "exchangeVariable");
      given != nullptr && given->is_string() && variable.empty()) {
    return Fail(fmt::format(
        "the member \"exchangeVariable\" of {} is empty: name a variable, such as TOOL_DATA, or "
        "leave the member out to hand the path as the last argument",
        context));
  }
  // Names the child needs to start and run; letter case is ignored, as Windows does.
  for (std::string_view needed : {"PATH", "HOME", "LD_PRELOAD", "SystemRoot"}) {
    if (ToLower(variable) == ToLower(needed)) {
      return Fail(fmt::format(
          "the member \"exchangeVariable\" of {} is not a usable variable name: {} (the command "
          "needs {} to run; name a variable of its own, such as TOOL_DATA)",
          context, base::QuoteVisible(variable), needed));
    }
  }
  if (const json::Document* timeout = json::Member(doc, "timeout");
      timeout != nullptr && !timeout->is_null()) {
    if (!timeout->is_number() || !(timeout->get<double>() > 0) ||
        timeout->get<double>() > kMaxTimeoutSeconds) {
      return Fail(fmt::format(
          "the member \"timeout\" of {} must be a number of seconds above 0, at most 86400",
          context));
    }
    values.Timeout = timeout->get<double>();
  }
  if (const json::Document* cache = json::Member(doc, "cache");
      cache != nullptr && !cache->is_null()) {
    auto spec = readCacheSpec(*cache);
    if (!spec) return std::unexpected(std::move(spec.error()));
    values.Cache = std::move(*spec);
  }
  return values;
}

Status AdapterHolder::Load(const std::string& path) {
  auto content = platform::ReadFile(path);
  if (!content) return std::unexpected(std::move(content.error()));
  return Read(*content);
}

Status AdapterHolder::Read(std::string_view text) {
  auto doc = json::ParseFirst(text);
  if (!doc) return Fail(std::move(doc.error()));
  return Read(text, *doc);
}

Status AdapterHolder::Read(std::string_view text, const json::Document& doc) {
  constexpr std::string_view context = "the adapters document";
  if (doc.is_null()) return {};
  if (!doc.is_object()) {
    return Fail(fmt::format("{} must be a JSON object, found {}", context, json::KindName(doc)));
  }
  if (const json::Document* list = json::Member(doc, "adapters"); list != nullptr) {
    if (!list->is_null() && !list->is_array()) {
      return WrongKind("adapters", context, "an array", *list);
    }
    auto configs = AdapterConfigsFromJson(*list, json::MemberText(text, "adapters").value_or(""));
    if (!configs) return std::unexpected(std::move(configs.error()));
    Adapters = std::move(*configs);
  }
  return readSchemaMap(doc, "schema", context, Schema);
}

Result<std::vector<AdapterConfigPtr>> ReadAdapters(const std::string& path) {
  AdapterHolder holder;
  if (auto loaded = holder.Load(path); !loaded) return std::unexpected(std::move(loaded.error()));
  return std::move(holder.Adapters);
}

Result<std::shared_ptr<ExtensionReader>> GetExtensionReader(const std::string& path) {
  auto holder = std::make_shared<AdapterHolder>();
  if (auto loaded = holder->Load(path); !loaded) {
    return std::unexpected(std::move(loaded.error()));
  }
  return holder;
}

void RegisterAdapterType(std::string_view typeName, AdapterInitializer initializer) {
  registry().insert_or_assign(ToLower(typeName), std::move(initializer));
}

Result<AdapterPtr> AdapterFromConfig(AdapterConfigPtr config) {
  if (config == nullptr) return Fail("cannot build an adapter without a configuration");
  const auto& initializers = registry();
  auto found = initializers.find(ToLower(config->Type));
  if (found == initializers.end() || !found->second) {
    return Fail(fmt::format("cannot find implementation for adapter type '{}'", config->Type));
  }
  return found->second(std::move(config));
}

Result<LoadedAdapter> LoadAdapter(AdapterConfigPtr config, AdapterAdder& adder, MarkLoaded mark) {
  auto adapter = AdapterFromConfig(std::move(config));
  if (!adapter) return std::unexpected(std::move(adapter.error()));
  if (mark == MarkLoaded::Always ||
      (!(*adapter)->GetName().empty() && !(*adapter)->GetType().empty())) {
    (*adapter)->SetStatus(kStatusLoaded);
  }
  AddResult added = adder.AddAdapter(*adapter);
  return LoadedAdapter{std::move(*adapter), std::move(added)};
}

std::string DuplicateAdapterMessage(std::string_view name) {
  return fmt::format("an adapter named {} already exists. Adapter name must be unique", name);
}

std::string RefusedDefinitionMessage(std::string_view name, std::string_view file) {
  return fmt::format("the definition of adapter {} in {} is refused", base::QuoteVisible(name),
                     file);
}

}  // namespace common
