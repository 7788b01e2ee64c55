// The built-in default schema: the declarations every store starts with.
#pragma once

#include <string_view>

namespace defaultschema {

/// JSON text of the default declarations: a bare object mapping each resource name to its
/// declaration (no version member). Readers parse it afresh each time they need it.
/// `bridge.break`, when true, makes the run end with the build-breaking exit code.
inline constexpr std::string_view Schema =
    "{\"bridge.break\":{"
    "\"description\":\"Resource that will be used to break the build(non-zero exit code from "
    "Norvane Bridge)\","
    "\"type\":\"bool\","
    "\"isSensitive\":false}}";

}  // namespace defaultschema
