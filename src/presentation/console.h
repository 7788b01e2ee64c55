// The program's standard output and standard error.
#pragma once

#include <functional>
#include <string_view>

namespace bridge {

/// Process-wide replaceable steps, read at the moment of use. Set before Main to observe or
/// redirect them; not guarded, so replace them only while no run is going on.
///
/// Prints the text and a line feed on standard output / standard error.
extern std::function<void(std::string_view)> log;
extern std::function<void(std::string_view)> logErr;
/// Prints the finished text unchanged on standard output / standard error, no line feed added.
extern std::function<void(std::string_view)> logf;
extern std::function<void(std::string_view)> logErrf;

}  // namespace bridge
