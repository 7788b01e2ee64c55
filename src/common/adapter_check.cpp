#include "common/adapter_check.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/quote.h"
#include "common/suggest.h"
#include "common/text.h"
#include "json/json.h"

namespace common {

namespace {

const std::vector<std::string_view> kDefinitionMembers = {"name",   "type",  "stage",
                                                          "status", "model", "config"};
const std::vector<std::string_view> kExecutableMembers = {
    "command", "optional", "require",          "produce", "conditions",
    "success", "failure",  "exchangeVariable", "timeout", "cache"};
const std::vector<std::string_view> kCacheMembers = {"files", "outputs", "env"};
const std::vector<std::string_view> kDefaultMembers = {"set", "command", "optional", "target"};
const std::vector<std::string_view> kSetMembers = {"key", "value"};

bool known(const std::vector<std::string_view>& names, std::string_view member) {
  return std::any_of(names.begin(), names.end(),
                     [&](std::string_view name) { return EqualFold(name, member); });
}

// The members a config block of `type` may hold; empty for a type whose block is its own.
const std::vector<std::string_view>* configMembers(std::string_view type) {
  const std::string lowered = ToLower(type);
  if (lowered == "configuredexecutable" || lowered == "json") return &kExecutableMembers;
  if (lowered == "default") return &kDefaultMembers;
  return nullptr;
}

std::string hint(std::string_view member, const std::vector<std::string_view>& names) {
  if (auto closest = ClosestName(member, names)) {
    return fmt::format("did you mean {}?", base::QuoteVisible(*closest));
  }
  return "known members are " + JoinNames(names);
}

std::string where(std::string_view origin) {
  return origin.empty() ? std::string() : fmt::format(" ({})", origin);
}

void checkObject(const json::Document& object, const std::vector<std::string_view>& names,
                 std::string_view place, std::string_view adapter, std::string_view origin,
                 std::vector<std::string>& warnings) {
  if (!object.is_object()) return;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (known(names, it.key())) continue;
    warnings.push_back(fmt::format("Unknown member {} in {} of adapter {}{}: {}",
                                   base::QuoteVisible(it.key()), place, adapter, where(origin),
                                   hint(it.key(), names)));
  }
}

void checkConfig(const json::Document& config, std::string_view type, std::string_view adapter,
                 std::string_view origin, std::vector<std::string>& warnings) {
  const std::vector<std::string_view>* names = configMembers(type);
  if (names == nullptr || !config.is_object()) return;
  checkObject(config, *names, "the config", adapter, origin, warnings);
  if (names == &kExecutableMembers) {
    for (auto it = config.begin(); it != config.end(); ++it) {
      if (EqualFold(it.key(), "cache")) {
        checkObject(it.value(), kCacheMembers, "the config's cache", adapter, origin, warnings);
      }
    }
  }
  if (names != &kDefaultMembers) return;
  for (auto it = config.begin(); it != config.end(); ++it) {
    if (EqualFold(it.key(), "set")) {
      checkObject(it.value(), kSetMembers, "the config's set", adapter, origin, warnings);
    }
  }
}

// The text member `name` of `object` (letter case ignored, an exact match winning), or "".
std::string textMember(const json::Document& object, std::string_view name) {
  const json::Document* found = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.key() == name) {
      found = &it.value();
    } else if (found == nullptr && EqualFold(it.key(), name)) {
      found = &it.value();
    }
  }
  return found != nullptr && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

std::vector<std::string> DefinitionWarnings(const json::Document& definition,
                                            std::string_view origin) {
  std::vector<std::string> warnings;
  if (!definition.is_object()) return warnings;
  const std::string name = textMember(definition, "name");
  const std::string type = textMember(definition, "type");
  const std::vector<std::string_view>* inConfig = configMembers(type);
  for (auto it = definition.begin(); it != definition.end(); ++it) {
    if (known(kDefinitionMembers, it.key())) {
      if (EqualFold(it.key(), "config")) checkConfig(it.value(), type, name, origin, warnings);
      continue;
    }
    std::string fix = inConfig != nullptr && known(*inConfig, it.key())
                          ? std::string("it belongs in the \"config\" block")
                          : hint(it.key(), kDefinitionMembers);
    warnings.push_back(fmt::format("Unknown member {} in the definition of adapter {}{}: {}",
                                   base::QuoteVisible(it.key()), name, where(origin), fix));
  }
  return warnings;
}

std::vector<std::string> ConfigWarnings(const AdapterConfig& config, std::string_view origin) {
  std::vector<std::string> warnings;
  if (config.Config.empty()) return warnings;
  if (auto block = json::Parse(config.Config)) {
    checkConfig(*block, config.Type, config.Name, origin, warnings);
  }
  return warnings;
}

}  // namespace common
