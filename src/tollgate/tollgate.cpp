#include "tollgate/tollgate.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tollgate {
namespace {

std::string_view variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

void printLine(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

}  // namespace

void Scan::WriteJson(json::Writer& writer) const {
  writer.BeginObject();
  writer.Key("pull");
  writer.Bool(Pull);
  writer.EndObject();
}

void Environment::WriteJson(json::Writer& writer) const {
  writer.BeginObject();
  writer.Key("scan");
  Scan.WriteJson(writer);
  writer.EndObject();
}

void StateData::WriteJson(json::Writer& writer) const {
  writer.BeginObject();
  writer.Key("environment");
  Environment.WriteJson(writer);
  writer.EndObject();
}

std::function<void(const std::string&)> log = printLine;
std::function<void(int)> quit = [](int code) { std::exit(code); };
std::function<sdk::Status(const StateData&)> save = [](const StateData& data) {
  return sdk::Save(data);
};

int checkPullRequest() {
  const std::string_view pipelineSource = variable("CI_PIPELINE_SOURCE");
  const std::string_view eventName = variable("GITHUB_EVENT_NAME");

  StateData data;
  if (pipelineSource == "merge_request_event") {
    log("Pipeline triggered for GitLab Merge request event");
    data.Environment.Scan.Pull = true;
  } else if (eventName == "pull_request") {
    log("Pipeline triggered for Github Pull request event");
    data.Environment.Scan.Pull = true;
  }

  if (sdk::Status status = save(data); !status) {
    log(status.error().Text());
    return kExitSaveFailed;
  }
  return kExitOk;
}

}  // namespace tollgate
