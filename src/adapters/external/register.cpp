#include "adapters/external/register.h"

#include "adapters/external/configured_executable.h"
#include "adapters/external/default.h"
#include "common/adapters.h"

namespace external {

void RegisterAdapterTypes() {
  common::RegisterAdapterType("ConfiguredExecutable", registerFunc);
  common::RegisterAdapterType("json", registerFunc);
  common::RegisterAdapterType("default", defaultAdapterRegister);
}

}  // namespace external
