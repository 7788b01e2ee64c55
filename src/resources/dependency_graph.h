// The dependency graph of a run's adapters: who produces each key that another adapter uses,
// which required keys nothing serves, and which adapters wait for each other in a circle.
// The model is built from a snapshot of what the manager holds and knows nothing of how it is
// drawn; GraphToDot draws it in Graphviz DOT.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/adapters.h"

namespace resources {

/// What the graph is built from, as the manager holds it after the start-up.
struct GraphInput {
  /// Every registered ordinary adapter (any stage), in registration order; default adapters
  /// the deadlock check has started are among them.
  std::vector<common::AdapterPtr> adapters;
  /// The default adapters kept aside as fallback producers, one per key they serve.
  std::vector<common::AdapterPtr> defaults;
  /// The requested stage names, lower-cased.
  std::vector<std::string> stages;
  /// Whether a schema declares the key (a store key).
  std::function<bool(std::string_view)> declared;
  /// Whether the key holds a value already (from --state, the environment or KEY=VALUE).
  std::function<bool(std::string_view)> hasValue;
  /// Whether only the schema file of earlier runs declares the key (a store key): nothing of
  /// this run does, so a fresh checkout would not know it.
  std::function<bool(std::string_view)> remembered;
  /// Every declared store key, for produced patterns.
  std::vector<std::string> declaredKeys;
  /// --only: the adapters of the stages that this run runs; empty for all of them.
  std::vector<std::string> only;
};

/// Whether an adapter name matches one of the --only words: a name, or a pattern in which "*"
/// stands for any run of characters (letter case counts, as in adapter names).
bool MatchesOnly(const std::vector<std::string>& patterns, std::string_view name);

/// An adapter of the graph: one of the requested stages, or a default adapter.
struct GraphNode {
  std::string name;
  std::string type;
  std::string stage;
  bool isDefault = false;
  std::vector<std::string> produces;
  std::vector<std::string> require;
  std::vector<std::string> optional;
};

/// `key` flows from the producer `from` to the consumer `to` (indexes into nodes). Optional
/// when the consumer only may use it.
struct GraphEdge {
  size_t from = 0;
  size_t to = 0;
  std::string key;
  bool optional = false;
};

/// A required key that no node produces and no value serves.
struct UnservedKey {
  std::string key;
  size_t consumer = 0;
  /// Adapters of other stages that produce it: "name (stage s)".
  std::vector<std::string> elsewhere;
  /// Adapters of the requested stages that produce it and that --only leaves out.
  std::vector<std::string> leftOut;
};

/// Adapters that wait for each other: nodes[i] hands keys[i] to nodes[i + 1], and the last
/// hands its key to the first.
struct GraphCycle {
  std::vector<size_t> nodes;
  std::vector<std::string> keys;
};

struct DependencyGraph {
  std::vector<GraphNode> nodes;
  /// Sorted by producer, consumer, key; one edge per key.
  std::vector<GraphEdge> edges;
  std::vector<UnservedKey> unserved;
  std::vector<GraphCycle> cycles;
  /// Requested stages no adapter has, and the stages that have adapters (sorted).
  std::vector<std::string> emptyStages;
  std::vector<std::string> stagesWithAdapters;
  /// Produced keys or patterns that no schema declares: node index and entry.
  std::vector<std::pair<size_t, std::string>> undeclaredProduced;
  /// Default adapters whose key no registered adapter consumes: node index and key.
  std::vector<std::pair<size_t, std::string>> unconsumedDefaults;
  /// Default adapters keyed in another form than the store key (D_TWO for d.two): matched by the
  /// key as written, they serve no consumer. Node index and key.
  std::vector<std::pair<size_t, std::string>> miskeyedDefaults;
  /// Required entries that are patterns, which a get cannot ask for: node index and entry.
  std::vector<std::pair<size_t, std::string>> requiredPatterns;
  /// Required keys that no schema declares: node index, key, and the closest declared key (or
  /// empty).
  struct UndeclaredKey {
    size_t consumer = 0;
    std::string key;
    std::string closest;
  };
  std::vector<UndeclaredKey> undeclaredRequired;
  /// --only words that match no adapter of the requested stages.
  std::vector<std::string> unmatchedOnly;
};

DependencyGraph BuildDependencyGraph(const GraphInput& input);

/// The graph in Graphviz DOT: adapters as boxes labelled with name, type and stage; one edge
/// per key, labelled with it; default adapters and optional edges dashed; unserved required
/// keys as red nodes with an edge to their consumer.
std::string GraphToDot(const DependencyGraph& graph);

/// One line per finding that a user can act on, sorted: stages without adapters, unserved
/// required keys, cycles, undeclared produced keys, default adapters nobody consumes.
std::vector<std::string> GraphFindings(const DependencyGraph& graph);

}  // namespace resources
