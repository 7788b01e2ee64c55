// The producer index, an adapter's own resource declarations, and the loading of an adapter's
// inputs in one call.
#include <utility>

#include "common/utils/helpers.h"
#include "resources/manager_internal.h"

namespace resources {

using common::AdapterPtr;
using common::Result;
using common::Status;

void BridgeManager::Impl::updateProducers(const AdapterPtr& adapter) {
  for (const std::string& produced : adapter->Produces()) {
    std::string normalized = common::StoreKey(produced);
    if (utils::HasWildcard(normalized)) {
      producers[normalized].push_back(adapter);
    } else {
      lookup(normalized).producers.push_back(adapter);
    }
  }
}

Status BridgeManager::Impl::processModel(const AdapterPtr& adapter) {
  if (Status declared = store.ValidateAndInitializeSchema(adapter->GetModel()); !declared) {
    return common::Fail(ModelConfigProcessingError(adapter->GetName(), declared.error()));
  }
  return {};
}

Result<ResourceMap> BridgeManager::Impl::loadData(const AdapterPtr& adapter,
                                                  const std::vector<std::string>& require,
                                                  const std::vector<std::string>& optional) {
  if (require.empty() && optional.empty()) return ResourceMap{};

  // The declarations are read on the loop, which may be writing the store meanwhile.
  common::SchemaMap schema;
  std::vector<common::Resource> optionalResources;
  std::optional<common::Error> failure;
  call([&] {
    for (const std::string& key : require) {
      if (key.find('*') != std::string::npos) {
        failure = common::Error(
            "Resource namespaces that contain wildcard pattern are not allowed in the "
            "\"require\" field");
        return;
      }
      auto resource = store.GetResource(key);
      if (!resource) {
        failure = resource.error();
        return;
      }
      schema[key] = common::Schema{"", (*resource)->Type, (*resource)->IsSensitive};
    }
    for (const std::string& pattern : optional) {
      for (const std::string& key : store.GetWildCardPatternMatches(pattern)) {
        auto resource = store.GetResource(key);
        if (!resource) continue;
        optionalResources.push_back(**resource);
        schema[key] = common::Schema{"", (*resource)->Type, (*resource)->IsSensitive};
      }
    }
  });
  if (failure) return common::Fail(std::move(*failure));

  common::Storage data;
  if (Status initialized = data.Initialize(schema); !initialized) {
    return common::Fail(initialized.error());
  }
  for (const std::string& key : require) {
    auto value = self->Get(adapter, key);
    if (!value) return common::Fail(value.error());
    if (Status stored = data.Set(key, std::move(*value)); !stored) {
      return common::Fail(stored.error());
    }
  }
  for (const common::Resource& resource : optionalResources) {
    const std::string& key = resource.Namespace;
    auto value = self->Get(adapter, key);
    common::Value got;
    if (value) {
      got = std::move(*value);
    } else if (value.error().Kind() == common::ErrorKind::NotFound) {
      return common::Fail(value.error());
    } else if (value.error().Kind() == common::ErrorKind::NotInitialized) {
      (void)data.Set(key, common::Value{});
      continue;
    }
    if (Status stored = data.Set(key, std::move(got)); !stored) {
      self->LogError(stored.error().Text());
    }
  }
  return ResourceMap(data.Resources.begin(), data.Resources.end());
}

}  // namespace resources
