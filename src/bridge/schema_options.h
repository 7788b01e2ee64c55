// The schema options: --model declares resources from schema files, --schema lists what is
// declared.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "bridge/bridge.h"
#include "bridge/command_line_args.h"
#include "common/storage.h"

namespace bridge {

/// --model PATH: a schema file, or a directory whose every entry is read as one.
class ModelOption final : public CLIOption {
 public:
  ExitCode Handle(Bridge& bridge, const std::vector<std::string>& args) override;
  int Priority() const override { return 0; }
  int Size() const override { return 1; }
};

/// --schema: prints every declared resource and ends the run with 0.
class SchemaInformation final : public CLIOption {
 public:
  ExitCode Handle(Bridge& bridge, const std::vector<std::string>& args) override;
  int Priority() const override { return 2; }
  int Size() const override { return 0; }
};

/// Reads every entry of the directory args[0] in name order as a schema file; the first code
/// ends the walk (files read before it stay declared).
ExitCode processSchemaDir(Bridge& bridge, const std::vector<std::string>& args);
/// Declares the resources of one schema file; 1 on any failure.
ExitCode processSchemaFile(Bridge& bridge, const std::string& path);

/// The listing of --schema: per key, in ascending byte order, the key padded to the longest
/// key's length and a line feed, then two blanks, the type in parentheses, a blank, the
/// description and a line feed.
std::string schemaListing(const std::map<std::string, common::ResourceInfo>& schema);

}  // namespace bridge
