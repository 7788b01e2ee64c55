#include "resources/dependency_graph.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "common/storage.h"
#include "common/suggest.h"
#include "common/text.h"
#include "json/json.h"
#include "wildcards/match.h"

namespace resources {

namespace {

constexpr std::string_view kDefaultType = "default";
// Read by the program itself at the end of every run.
constexpr std::string_view kBreakKey = "bridge.break";

GraphNode makeNode(const common::AdapterPtr& adapter, bool isDefault) {
  GraphNode node;
  node.name = adapter->GetName();
  node.type = adapter->GetType();
  node.stage = adapter->GetStage();
  node.isDefault = isDefault;
  node.produces = adapter->Produces();
  const std::string type = common::ToLower(node.type);
  if (type == "configuredexecutable" || type == "json") {
    if (auto block = json::Parse(adapter->GetConfig())) {
      if (auto values = common::ConfigValuesFromJson(*block)) {
        node.require = values->Require;
        node.optional = values->Optional;
        return node;
      }
    }
  }
  // Other types say only what they may read.
  node.optional = adapter->Consumes();
  return node;
}

// The key an edge carries: the plain one of the two entries, the consumer's when both are
// patterns.
std::string edgeKey(const std::string& produced, const std::string& consumed) {
  if (!wildcards::HasWildcard(consumed)) return consumed;
  if (!wildcards::HasWildcard(produced)) return produced;
  return consumed;
}

// The produced entries of the graph's nodes, sorted so that the entries a key may match are
// found without trying every one. Two texts match only with as many parts; a part that is plain
// ASCII matches, besides "*", only a part of the same letters in either case or one with a
// letter outside ASCII (which case folding may join to an ASCII one). The index hands out a
// set of candidates that holds every match; wildcards::MatchesPattern decides.
class ProducedIndex {
 public:
  struct Entry {
    size_t from;
    const std::string* produced;
  };

  explicit ProducedIndex(const DependencyGraph& graph) {
    for (size_t from = 0; from < graph.nodes.size(); ++from) {
      for (const std::string& produced : graph.nodes[from].produces) {
        const Entry entry{from, &produced};
        const auto [parts, last] = shape(produced);
        all_[parts].push_back(entry);
        if (last) {
          plain_[bucket(parts, *last)].push_back(entry);
        } else {
          open_[parts].push_back(entry);
        }
      }
    }
  }

  /// Calls `visit` with every entry that may match `key` (each once).
  template <class Visit>
  void ForCandidates(const std::string& key, Visit visit) const {
    const auto [parts, last] = shape(key);
    auto each = [&](const auto& map, const auto& at) {
      if (auto it = map.find(at); it != map.end()) {
        for (const Entry& entry : it->second) visit(entry);
      }
    };
    if (!last) {
      each(all_, parts);
      return;
    }
    each(plain_, bucket(parts, *last));
    each(open_, parts);
  }

 private:
  // The number of parts of `text`, and its last part lower-cased when that is plain ASCII and
  // not "*".
  static std::pair<size_t, std::optional<std::string>> shape(std::string_view text) {
    const size_t parts = static_cast<size_t>(std::count(text.begin(), text.end(), '.')) + 1;
    const size_t dot = text.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? text : text.substr(dot + 1);
    if (last == "*") return {parts, std::nullopt};
    std::string lowered(last);
    for (char& c : lowered) {
      if (static_cast<unsigned char>(c) >= 0x80) return {parts, std::nullopt};
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return {parts, std::move(lowered)};
  }

  static std::string bucket(size_t parts, const std::string& last) {
    return std::to_string(parts) + '.' + last;
  }

  std::map<size_t, std::vector<Entry>> all_;         // by number of parts
  std::map<size_t, std::vector<Entry>> open_;        // last part "*" or beyond ASCII, by parts
  std::map<std::string, std::vector<Entry>> plain_;  // by parts and lowered last part
};

void findEdges(DependencyGraph& graph) {
  const ProducedIndex index(graph);
  std::map<std::tuple<size_t, size_t, std::string>, bool> edges;  // -> optional
  for (size_t to = 0; to < graph.nodes.size(); ++to) {
    const GraphNode& consumer = graph.nodes[to];
    // The order entries are tried in does not matter: an edge is optional only when every
    // entry that makes it is.
    auto consider = [&](const std::string& entry, bool optional) {
      index.ForCandidates(entry, [&](const ProducedIndex::Entry& candidate) {
        const size_t from = candidate.from;
        const std::string& produced = *candidate.produced;
        if (!wildcards::MatchesPattern(produced, entry)) return;
        // A default adapter is looked up by its key as written.
        if (graph.nodes[from].isDefault && produced != common::StoreKey(produced)) return;
        auto key = std::make_tuple(from, to, common::ToLower(edgeKey(produced, entry)));
        auto [it, inserted] = edges.emplace(key, optional);
        if (!inserted && !optional) it->second = false;
      });
    };
    for (const std::string& entry : consumer.require) consider(entry, false);
    for (const std::string& entry : consumer.optional) consider(entry, true);
  }
  for (const auto& [key, optional] : edges) {
    graph.edges.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key), optional});
  }
}

// Strongly connected parts with more than one node, or with an edge to itself, each given as
// one circle through it, starting at its first node.
void findCycles(DependencyGraph& graph) {
  const size_t n = graph.nodes.size();
  std::vector<std::vector<const GraphEdge*>> out(n);
  for (const GraphEdge& edge : graph.edges) out[edge.from].push_back(&edge);

  std::vector<int> index(n, -1), low(n, 0), component(n, -1);
  std::vector<bool> onStack(n, false);
  std::vector<size_t> stack;
  int counter = 0, components = 0;
  std::function<void(size_t)> connect = [&](size_t v) {
    index[v] = low[v] = counter++;
    stack.push_back(v);
    onStack[v] = true;
    for (const GraphEdge* edge : out[v]) {
      const size_t w = edge->to;
      if (index[w] < 0) {
        connect(w);
        low[v] = std::min(low[v], low[w]);
      } else if (onStack[w]) {
        low[v] = std::min(low[v], index[w]);
      }
    }
    if (low[v] != index[v]) return;
    for (;;) {
      const size_t w = stack.back();
      stack.pop_back();
      onStack[w] = false;
      component[w] = components;
      if (w == v) break;
    }
    ++components;
  };
  for (size_t v = 0; v < n; ++v) {
    if (index[v] < 0) connect(v);
  }

  std::vector<bool> done(static_cast<size_t>(components), false);
  for (size_t start = 0; start < n; ++start) {
    const auto c = static_cast<size_t>(component[start]);
    if (done[c]) continue;
    // The shortest way back to `start` inside its part, found breadth first.
    std::vector<const GraphEdge*> via(n, nullptr);
    std::vector<size_t> queue = {start};
    const GraphEdge* closing = nullptr;
    for (size_t q = 0; q < queue.size() && closing == nullptr; ++q) {
      for (const GraphEdge* edge : out[queue[q]]) {
        if (static_cast<size_t>(component[edge->to]) != c) continue;
        if (edge->to == start) {
          closing = edge;
          break;
        }
        if (via[edge->to] == nullptr && edge->to != start) {
          via[edge->to] = edge;
          queue.push_back(edge->to);
        }
      }
    }
    done[c] = true;
    if (closing == nullptr) continue;
    std::vector<const GraphEdge*> path = {closing};
    for (size_t v = closing->from; v != start; v = via[v]->from) path.push_back(via[v]);
    std::reverse(path.begin(), path.end());
    GraphCycle cycle;
    for (const GraphEdge* edge : path) {
      cycle.nodes.push_back(edge->from);
      cycle.keys.push_back(edge->key);
    }
    graph.cycles.push_back(std::move(cycle));
  }
}

}  // namespace

DependencyGraph BuildDependencyGraph(const GraphInput& input) {
  DependencyGraph graph;
  std::set<std::string> withAdapters;
  for (const auto& adapter : input.adapters) {
    const bool isDefault = adapter->GetType() == kDefaultType;
    const std::string stage = common::ToLower(adapter->GetStage());
    if (!isDefault) withAdapters.insert(stage);
    const bool leftOut =
        !isDefault && !input.only.empty() && !MatchesOnly(input.only, adapter->GetName());
    if (isDefault || (wildcards::Contains(input.stages, stage) && !leftOut)) {
      graph.nodes.push_back(makeNode(adapter, isDefault));
    }
  }
  for (const std::string& word : input.only) {
    const bool matched =
        std::any_of(input.adapters.begin(), input.adapters.end(), [&](const auto& adapter) {
          return adapter->GetType() != kDefaultType &&
                 wildcards::Contains(input.stages, common::ToLower(adapter->GetStage())) &&
                 MatchesOnly({word}, adapter->GetName());
        });
    if (!matched) graph.unmatchedOnly.push_back(word);
  }
  for (const auto& adapter : input.defaults) {
    const bool known = std::any_of(graph.nodes.begin(), graph.nodes.end(), [&](const auto& node) {
      return node.isDefault && node.name == adapter->GetName();
    });
    if (!known) graph.nodes.push_back(makeNode(adapter, true));
  }
  graph.stagesWithAdapters.assign(withAdapters.begin(), withAdapters.end());
  for (const std::string& stage : input.stages) {
    if (!withAdapters.contains(stage) && !wildcards::Contains(graph.emptyStages, stage)) {
      graph.emptyStages.push_back(stage);
    }
  }

  findEdges(graph);
  std::set<std::pair<size_t, std::string>> requiredEdges;
  for (const GraphEdge& edge : graph.edges) {
    if (!edge.optional) requiredEdges.emplace(edge.to, edge.key);
  }

  for (size_t to = 0; to < graph.nodes.size(); ++to) {
    for (const std::string& key : graph.nodes[to].require) {
      if (wildcards::HasWildcard(key)) {
        graph.requiredPatterns.emplace_back(to, key);
        continue;
      }
      if (input.declared && !input.declared(common::StoreKey(key))) {
        std::vector<std::string_view> names(input.declaredKeys.begin(), input.declaredKeys.end());
        graph.undeclaredRequired.push_back(
            {to, key, common::ClosestName(common::StoreKey(key), names).value_or("")});
        continue;
      }
      const bool produced = requiredEdges.contains({to, common::ToLower(key)});
      if (produced || (input.hasValue && input.hasValue(common::StoreKey(key)))) continue;
      UnservedKey unserved{key, to, {}, {}};
      for (const auto& adapter : input.adapters) {
        if (!wildcards::MatchesPatternInList(adapter->Produces(), key)) continue;
        if (wildcards::Contains(input.stages, common::ToLower(adapter->GetStage()))) {
          // In the stages but not a node: left out by --only.
          if (adapter->GetType() != kDefaultType && !input.only.empty() &&
              !MatchesOnly(input.only, adapter->GetName())) {
            unserved.leftOut.push_back(adapter->GetName());
          }
          continue;
        }
        unserved.elsewhere.push_back(
            fmt::format("{} (stage {})", adapter->GetName(), adapter->GetStage()));
      }
      graph.unserved.push_back(std::move(unserved));
    }
  }

  findCycles(graph);

  for (size_t i = 0; i < graph.nodes.size(); ++i) {
    const GraphNode& node = graph.nodes[i];
    for (const std::string& entry : node.produces) {
      bool declared = false;
      if (wildcards::HasWildcard(entry)) {
        declared = std::any_of(
            input.declaredKeys.begin(), input.declaredKeys.end(),
            [&](const std::string& key) { return wildcards::MatchesPattern(entry, key); });
      } else {
        declared = input.declared && input.declared(common::StoreKey(entry));
      }
      if (!declared) graph.undeclaredProduced.emplace_back(i, entry);
    }
    if (!node.isDefault) continue;
    for (const std::string& key : node.produces) {
      if (key != common::StoreKey(key)) {
        graph.miskeyedDefaults.emplace_back(i, key);
        continue;
      }
      if (common::StoreKey(key) == kBreakKey) continue;
      const bool consumed = std::any_of(
          input.adapters.begin(), input.adapters.end(),
          [&](const auto& a) { return wildcards::MatchesPatternInList(a->Consumes(), key); });
      if (!consumed) graph.unconsumedDefaults.emplace_back(i, key);
    }
  }
  return graph;
}

namespace {

// A text in double quotes for DOT, with its quotes and backslashes escaped.
std::string dotQuote(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    if (c == '\n') {
      quoted += "\\n";
      continue;
    }
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

std::string GraphToDot(const DependencyGraph& graph) {
  std::string dot = "digraph bridge {\n";
  dot += "  rankdir=LR;\n";
  dot += "  node [shape=box, fontname=\"Helvetica\"];\n";
  dot += "  edge [fontname=\"Helvetica\", fontsize=10];\n";
  for (const GraphNode& node : graph.nodes) {
    const std::string label = fmt::format("{}\n{}, stage {}", node.name, node.type,
                                          node.stage.empty() ? "-" : node.stage);
    dot += fmt::format("  {} [label={}{}];\n", dotQuote(node.name), dotQuote(label),
                       node.isDefault ? ", style=dashed" : "");
  }
  for (const GraphEdge& edge : graph.edges) {
    const bool dashed = edge.optional || graph.nodes[edge.from].isDefault;
    dot += fmt::format("  {} -> {} [label={}{}];\n", dotQuote(graph.nodes[edge.from].name),
                       dotQuote(graph.nodes[edge.to].name), dotQuote(edge.key),
                       dashed ? ", style=dashed" : "");
  }
  // A red node per unserved key, named so that no adapter's node has its name.
  std::set<std::string> taken;
  for (const GraphNode& node : graph.nodes) taken.insert(node.name);
  std::map<std::string, std::string> unservedNodes;
  for (const UnservedKey& unserved : graph.unserved) {
    auto [named, isNew] = unservedNodes.try_emplace(unserved.key);
    if (isNew) {
      std::string candidate = "unserved " + unserved.key;
      while (taken.contains(candidate)) candidate += "'";
      taken.insert(candidate);
      named->second = std::move(candidate);
    }
    const std::string& id = named->second;
    if (isNew) {
      dot += fmt::format("  {} [label={}, shape=ellipse, color=red, fontcolor=red];\n",
                         dotQuote(id), dotQuote(unserved.key + "\nunserved"));
    }
    dot += fmt::format("  {} -> {} [label={}, color=red, fontcolor=red];\n", dotQuote(id),
                       dotQuote(graph.nodes[unserved.consumer].name), dotQuote(unserved.key));
  }
  dot += "}\n";
  return dot;
}

std::vector<std::string> GraphFindings(const DependencyGraph& graph) {
  std::vector<std::string> findings;
  const std::vector<std::string_view> stages(graph.stagesWithAdapters.begin(),
                                             graph.stagesWithAdapters.end());
  for (const std::string& stage : graph.emptyStages) {
    std::string text = fmt::format("stage {} has no adapters", stage);
    if (stages.empty()) {
      text += "; no adapter is registered";
    } else {
      if (auto closest = common::ClosestName(stage, stages)) {
        text += fmt::format("; did you mean --stage {}?", *closest);
      }
      text += "; stages with adapters: " + common::JoinNames(stages);
    }
    findings.push_back(std::move(text));
  }
  for (const UnservedKey& unserved : graph.unserved) {
    if (!unserved.leftOut.empty()) {
      const std::string& producer = unserved.leftOut.front();
      findings.push_back(fmt::format(
          "adapter {} needs {} from adapter {}, which this job does not run: pass {}'s state "
          "with --state",
          graph.nodes[unserved.consumer].name, unserved.key, producer, producer));
      continue;
    }
    std::string text = fmt::format(
        "required key {} of adapter {} is produced by no adapter of the requested stages and "
        "served by no default adapter",
        unserved.key, graph.nodes[unserved.consumer].name);
    if (!unserved.elsewhere.empty()) {
      std::vector<std::string_view> names(unserved.elsewhere.begin(), unserved.elsewhere.end());
      text += "; it is produced by " + common::JoinNames(names);
    } else {
      text += fmt::format("; add a producer or a default adapter, or set it with {}=VALUE",
                          unserved.key);
    }
    findings.push_back(std::move(text));
  }
  for (const GraphCycle& cycle : graph.cycles) {
    std::string text = "dependency cycle: ";
    for (size_t i = 0; i < cycle.nodes.size(); ++i) {
      text += fmt::format("{} -[{}]-> ", graph.nodes[cycle.nodes[i]].name, cycle.keys[i]);
    }
    text += graph.nodes[cycle.nodes.front()].name;
    text += "; remove one of these keys from its consumer";
    findings.push_back(std::move(text));
  }
  for (const auto& [node, entry] : graph.undeclaredProduced) {
    findings.push_back(
        fmt::format("adapter {} produces {}, which no schema declares; declare "
                    "it with --model",
                    graph.nodes[node].name, entry));
  }
  for (const auto& [node, entry] : graph.requiredPatterns) {
    findings.push_back(fmt::format(
        "required key {} of adapter {} is a pattern; require takes no patterns: list it under "
        "optional",
        entry, graph.nodes[node].name));
  }
  for (const DependencyGraph::UndeclaredKey& undeclared : graph.undeclaredRequired) {
    std::string text = fmt::format("required key {} of adapter {} is declared by no schema",
                                   undeclared.key, graph.nodes[undeclared.consumer].name);
    if (!undeclared.closest.empty()) text += fmt::format("; did you mean {}?", undeclared.closest);
    text += "; declare it in a schema (--model)";
    findings.push_back(std::move(text));
  }
  for (const auto& [node, key] : graph.miskeyedDefaults) {
    findings.push_back(fmt::format(
        "default adapter {} is keyed {}, which serves no consumer: default adapters are matched "
        "by the key as written; write it as {}",
        graph.nodes[node].name, key, common::StoreKey(key)));
  }
  for (const std::string& word : graph.unmatchedOnly) {
    findings.push_back(fmt::format("--only {} matches no adapter of the requested stages", word));
  }
  for (const auto& [node, key] : graph.unconsumedDefaults) {
    findings.push_back(fmt::format("default adapter {} serves {}, which no adapter consumes",
                                   graph.nodes[node].name, key));
  }
  std::sort(findings.begin(), findings.end());
  findings.erase(std::unique(findings.begin(), findings.end()), findings.end());
  return findings;
}

}  // namespace resources
