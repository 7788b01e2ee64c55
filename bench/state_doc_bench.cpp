// Reads a state document against a store that declares its resources and writes it back, as a
// run does with --state at start and the state output at shutdown.
//
// The document and its declarations come from the files named by STATE_DOC (a state document)
// and STATE_MODEL (a schema document declaring every resource of it); bench/state_doc.sh makes
// both and times the same work done by python3's json module beside this one. The reading of
// the schema document is timed on its own (bench/state_doc.sh times only the state document).
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "common/schema_document.h"
#include "common/state_file.h"
#include "common/storage.h"
#include "platform/file.h"

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

void BM_ReadAndWriteStateDocument(benchmark::State& state) {
  const std::string doc = env("STATE_DOC");
  const std::string model = env("STATE_MODEL");
  if (doc.empty() || model.empty()) {
    state.SkipWithError("set STATE_DOC and STATE_MODEL (bench/state_doc.sh does)");
    return;
  }
  auto text = platform::ReadFile(model);
  if (!text) {
    state.SkipWithError(text.error().Text().c_str());
    return;
  }
  auto parsed = common::ParseModel(*text);
  common::Storage declared;
  if (!parsed || !declared.Initialize(parsed->Schema)) {
    state.SkipWithError("cannot declare the model");
    return;
  }
  const std::string out = doc + ".out";
  size_t resources = 0;
  for (auto _ : state) {
    auto read = common::StateFromFile(doc, &declared);
    if (!read) {
      state.SkipWithError(read.error().Text().c_str());
      return;
    }
    if (auto written = read->ToFile(out); !written) {
      state.SkipWithError(written.error().Text().c_str());
      return;
    }
    resources = read->Data.Resources.size();
  }
  state.counters["resources"] = static_cast<double>(resources);
}
BENCHMARK(BM_ReadAndWriteStateDocument)->Unit(benchmark::kMillisecond);

// Reads the schema document of STATE_MODEL, as a run reads the schema of its adapters.
void BM_ParseSchemaDocument(benchmark::State& state) {
  const std::string model = env("STATE_MODEL");
  if (model.empty()) {
    state.SkipWithError("set STATE_MODEL (bench/state_doc.sh does)");
    return;
  }
  auto text = platform::ReadFile(model);
  if (!text) {
    state.SkipWithError(text.error().Text().c_str());
    return;
  }
  size_t declarations = 0;
  for (auto _ : state) {
    auto parsed = common::ParseModel(*text);
    if (!parsed) {
      state.SkipWithError(parsed.error().Text().c_str());
      return;
    }
    declarations = parsed->Schema.size();
  }
  state.counters["declarations"] = static_cast<double>(declarations);
}
BENCHMARK(BM_ParseSchemaDocument)->Unit(benchmark::kMillisecond);

}  // namespace
