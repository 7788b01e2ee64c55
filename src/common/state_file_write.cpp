// Writing data and state documents: the data document as a tree of the store's values, the
// state document around it, and the files that hold them.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/file_write.h"
#include "common/state_file.h"
#include "common/state_file_internal.h"
#include "common/value_json.h"
#include "json/writer.h"

namespace common {

namespace {

// The data document as a tree of the store's own values: no value is copied, except an object
// value, which loses its empty objects as the tree does. Children are kept in ascending byte
// order of their names, the order in which they are written.
struct Node {
  std::map<std::string_view, Node, std::less<>> children;
  const Value* leaf = nullptr;
  std::optional<Object> pruned;  // an object leaf without its empty objects
};

// The words of a declared name; "_" and "." both separate words.
void splitWords(std::string_view name, std::vector<std::string_view>& words) {
  words.clear();
  size_t start = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '.' || name[i] == '_') {
      words.push_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  words.push_back(name.substr(start));
}

Node dataTree(const Storage& store) {
  Node root;
  std::vector<std::string_view> words;
  for (const auto& [key, resource] : store.Resources) {
    // A list that was set is written even when empty; one that nothing set is not.
    if (!resource.IsSet()) continue;
    splitWords(resource.Namespace, words);
    if (words.size() < 2) continue;
    Node* current = &root;
    for (size_t i = 0; i + 1 < words.size(); ++i) {
      // Only a store that bypassed the naming rules has a value on another's path; the later
      // resource wins, here as at the last word.
      current = &current->children[words[i]];
      current->leaf = nullptr;
      current->pruned.reset();
    }
    Node& last = current->children[words.back()];
    last.children.clear();
    last.leaf = &resource.Value;
    last.pruned.reset();
    if (const Object* object = resource.Value.If<Object>()) {
      last.pruned = *object;
      removeEmptyEntries(*last.pruned);
    }
  }
  return root;
}

// True when the node writes something: a value other than an emptied object, or a child that
// writes something.
bool writesSomething(const Node& node) {
  if (node.leaf != nullptr) return !node.pruned || !node.pruned->empty();
  for (const auto& [name, child] : node.children) {
    if (writesSomething(child)) return true;
  }
  return false;
}

void writeTree(json::Writer& writer, const Node& node) {
  if (node.leaf != nullptr) {
    if (node.pruned) {
      WriteValue(writer, Value(*node.pruned));
    } else {
      WriteValue(writer, *node.leaf);
    }
    return;
  }
  writer.BeginObject();
  for (const auto& [name, child] : node.children) {
    if (!writesSomething(child)) continue;
    writer.Key(name);
    writeTree(writer, child);
  }
  writer.EndObject();
}

void writeData(json::Writer& writer, const Storage& store) {
  writeTree(writer, dataTree(store));
}

Result<std::string> finish(json::Writer&& writer, bool lineFeed) {
  auto text = std::move(writer).Finish();
  if (!text) return std::unexpected(std::move(text.error()));
  if (lineFeed) text->push_back('\n');
  return std::move(*text);
}

Result<std::string> marshal(const Storage& store, bool indent) {
  json::Writer writer(indent);
  writeData(writer, store);
  return finish(std::move(writer), indent);
}

Status writeDocument(const std::string& filepath, const Result<std::string>& text) {
  if (!text) return std::unexpected(text.error());
  return WriteFileReplacing(filepath, *text);
}

}  // namespace

void removeEmptyEntries(Object& object) {
  for (auto it = object.begin(); it != object.end();) {
    if (Object* inner = std::get_if<Object>(&it->second)) {
      removeEmptyEntries(*inner);
      if (inner->empty()) {
        it = object.erase(it);
        continue;
      }
    }
    ++it;
  }
}

Result<std::string> MarshalJSON(const Storage& store) {
  return marshal(store, false);
}

Status ToFile(const Storage& store, const std::string& filepath) {
  return writeDocument(filepath, FileText(store));
}

Result<std::string> FileText(const Storage& store) {
  return marshal(store, true);
}

Result<std::string> StateFile::MarshalJSON(bool indent) const {
  return MarshalStateFile(Data, Adapters, indent);
}

Result<std::string> MarshalStateFile(const Storage& data,
                                     const std::vector<AdapterConfigPtr>& adapters, bool indent) {
  json::Writer writer(indent);
  writer.BeginObject();
  writer.Key("data");
  writeData(writer, data);
  writer.Key("adapters");
  if (adapters.empty()) {
    writer.Null();
  } else {
    writer.BeginArray();
    for (const AdapterConfigPtr& config : adapters) {
      if (config == nullptr) {
        writer.Null();
      } else {
        WriteAdapterConfig(writer, *config);
      }
    }
    writer.EndArray();
  }
  writer.EndObject();
  return finish(std::move(writer), indent);
}

Status StateFile::ToFile(const std::string& filepath) const {
  return writeDocument(filepath, MarshalJSON(/*indent=*/true));
}

}  // namespace common
