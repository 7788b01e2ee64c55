// The console and file log listeners: each a thread of its own that writes every event it
// receives in its text form and signals completion once the recorder has been reset.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/bridge.h"
#include "common/error.h"
#include "donesignal/done_signal.h"

namespace bridge {

/// Whether the console shows an event of `level` and `eventType` under the log modes `modes`.
bool consoleShows(const std::vector<std::string>& modes, std::string_view level,
                  std::string_view eventType);

/// Attaches the console listener: events the log modes let through go to standard output.
/// Returns its completion signal.
std::shared_ptr<donesignal::DoneSignal> writeToConsoleListener(Bridge& bridge);

/// Creates (or truncates) the file `bridge.logFile` and attaches the file listener, which
/// writes every event, earlier ones first. Returns its completion signal, or the error of
/// creating the file; then nothing is attached.
common::Result<std::shared_ptr<donesignal::DoneSignal>> writeToFileListener(Bridge& bridge);

}  // namespace bridge
