// Registration of the adapter types of this package.
#pragma once

namespace external {

/// Registers "ConfiguredExecutable" and "json" (the configured executable adapter) and
/// "default" (the default adapter) with the adapter registry. Call before the first adapter
/// configuration is read; calling it again changes nothing.
void RegisterAdapterTypes();

}  // namespace external
