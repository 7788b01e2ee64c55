// What the process runners of every platform share once a child's output has been read: its
// bytes kept whole and handed on to the caller's sink. Internal to the platform layer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/process.h"

namespace platform {

/// Where one output stream of a child goes.
struct OutputTarget {
  std::string* buffer = nullptr;  ///< keeps all of the stream, if set
  const Sink* sink = nullptr;     ///< receives each piece as it comes, if set
  const char* name = "";          ///< "standard output" or "standard error", for messages
  bool sinkFailed = false;        ///< after its first failure the sink receives nothing more
};

/// Appends `data` to the target's buffer (if any) and hands it to the sink. The first failure of
/// the sink (a sink that throws fails too) goes into `firstError` unless that holds one already.
void deliverOutput(OutputTarget& target, std::string_view data, const std::string& program,
                   std::optional<base::Error>& firstError);

}  // namespace platform
