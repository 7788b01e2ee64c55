#include "common/schema_document.h"

#include <fmt/format.h>

#include <utility>

#include "json/json.h"
#include "json/scanner.h"

namespace common {
namespace {

// `context` names what was being read, for the message of a wrong JSON kind.
Status readText(const json::Document& parent, std::string_view member, std::string_view context,
                std::string& out) {
  const json::Document* value = json::Member(parent, member);
  if (value == nullptr || value->is_null()) return {};
  if (!value->is_string()) {
    return Fail(fmt::format("the member \"{}\" of {} must be a string, found {}", member, context,
                            json::KindName(*value)));
  }
  out = value->get_ref<const std::string&>();
  return {};
}

Result<Schema> readDeclaration(const json::Document& doc, std::string_view context) {
  Schema schema;
  if (doc.is_null()) return schema;
  if (!doc.is_object()) {
    return Fail(fmt::format("{} must be a JSON object, found {}", context, json::KindName(doc)));
  }
  if (auto status = readText(doc, "description", context, schema.Description); !status) {
    return std::unexpected(std::move(status.error()));
  }
  if (auto status = readText(doc, "type", context, schema.Type); !status) {
    return std::unexpected(std::move(status.error()));
  }
  if (const json::Document* flag = json::Member(doc, "isSensitive");
      flag != nullptr && !flag->is_null()) {
    if (!flag->is_boolean()) {
      return Fail(fmt::format("the member \"isSensitive\" of {} must be a boolean, found {}",
                              context, json::KindName(*flag)));
    }
    schema.IsSensitive = flag->get<bool>();
  }
  return schema;
}

Result<SchemaMap> readSchemaMap(const json::Document& doc, std::string_view context) {
  SchemaMap schema;
  if (doc.is_null()) return schema;
  if (!doc.is_object()) {
    return Fail(fmt::format("{} must be a JSON object, found {}", context, json::KindName(doc)));
  }
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    auto declaration =
        readDeclaration(it.value(), fmt::format("the declaration of resource '{}'", it.key()));
    if (!declaration) return std::unexpected(std::move(declaration.error()));
    schema.insert_or_assign(it.key(), std::move(*declaration));
  }
  return schema;
}

// The fast reader of schema documents as they are written: one pass over the text, straight
// into the model. It takes only what it reads exactly as the general reader would (member
// names spelled as written, each once; texts of plain printable ASCII; no null, no number, no
// unknown member) and gives up at anything else, leaving the document to the general reader,
// which decides with its own result and messages.
class FastSchemaReader {
 public:
  explicit FastSchemaReader(std::string_view text) : scanner_(text) {}

  bool document(Model& model) {
    bool version = false, schema = false;
    if (!scanner_.Take('{')) return false;
    if (scanner_.Take('}')) return scanner_.AtEnd();
    do {
      std::string_view name;
      if (!scanner_.PlainString(name) || !scanner_.Take(':')) return false;
      if (name == "version" && !version) {
        std::string_view value;
        if (!scanner_.PlainString(value)) return false;
        model.Version = value;
        version = true;
      } else if (name == "schema" && !schema) {
        if (!declarations(model.Schema)) return false;
        schema = true;
      } else {
        return false;
      }
    } while (scanner_.Take(','));
    return scanner_.Take('}') && scanner_.AtEnd();
  }

  // Declarations by name, read in order; for a repeated name the last one wins, as in the
  // general reader.
  bool declarations(SchemaMap& schema) {
    if (!scanner_.Take('{')) return false;
    if (scanner_.Take('}')) return true;
    do {
      std::string_view name;
      Schema declaration;
      if (!scanner_.PlainString(name) || !scanner_.Take(':') || !oneDeclaration(declaration)) {
        return false;
      }
      schema.insert_or_assign(std::string(name), std::move(declaration));
    } while (scanner_.Take(','));
    return scanner_.Take('}');
  }

  bool oneDeclaration(Schema& schema) {
    bool description = false, type = false, sensitive = false;
    if (!scanner_.Take('{')) return false;
    if (scanner_.Take('}')) return true;
    do {
      std::string_view name, value;
      if (!scanner_.PlainString(name) || !scanner_.Take(':')) return false;
      if (name == "description" && !description) {
        if (!scanner_.PlainString(value)) return false;
        schema.Description = value;
        description = true;
      } else if (name == "type" && !type) {
        if (!scanner_.PlainString(value)) return false;
        schema.Type = value;
        type = true;
      } else if (name == "isSensitive" && !sensitive) {
        if (scanner_.Literal("true")) {
          schema.IsSensitive = true;
        } else if (!scanner_.Literal("false")) {
          return false;
        }
        sensitive = true;
      } else {
        return false;
      }
    } while (scanner_.Take(','));
    return scanner_.Take('}');
  }

  bool atEnd() { return scanner_.AtEnd(); }

 private:
  json::Scanner scanner_;
};

}  // namespace

Result<Schema> SchemaFromJson(const json::Document& doc) {
  return readDeclaration(doc, "a resource declaration");
}

Result<SchemaMap> SchemaMapFromJson(const json::Document& doc) {
  return readSchemaMap(doc, "a schema");
}

Result<Model> ModelFromJson(const json::Document& doc) {
  Model model;
  if (doc.is_null()) return model;
  if (!doc.is_object()) {
    return Fail(
        fmt::format("a schema document must be a JSON object, found {}", json::KindName(doc)));
  }
  if (auto status = readText(doc, "version", "the schema document", model.Version); !status) {
    return std::unexpected(std::move(status.error()));
  }
  if (const json::Document* schema = json::Member(doc, "schema"); schema != nullptr) {
    auto map = readSchemaMap(*schema, "the member \"schema\" of the schema document");
    if (!map) return std::unexpected(std::move(map.error()));
    model.Schema = std::move(*map);
  }
  return model;
}

Result<Model> ParseModel(std::string_view text) {
  if (Model model; FastSchemaReader(text).document(model)) return model;
  auto doc = json::Parse(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return ModelFromJson(*doc);
}

Result<SchemaMap> ParseSchemaMap(std::string_view text) {
  FastSchemaReader fast(text);
  if (SchemaMap schema; fast.declarations(schema) && fast.atEnd()) return schema;
  auto doc = json::Parse(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return SchemaMapFromJson(*doc);
}

void WriteSchema(json::Writer& writer, const Schema& schema) {
  writer.BeginObject();
  if (!schema.Description.empty()) {
    writer.Key("description");
    writer.String(schema.Description);
  }
  if (!schema.Type.empty()) {
    writer.Key("type");
    writer.String(schema.Type);
  }
  if (schema.IsSensitive) {
    writer.Key("isSensitive");
    writer.Bool(true);
  }
  writer.EndObject();
}

void WriteSchemaMap(json::Writer& writer, const SchemaMap& schema) {
  writer.BeginObject();
  for (const auto& [name, declaration] : schema) {  // std::map: ascending byte order
    writer.Key(name);
    WriteSchema(writer, declaration);
  }
  writer.EndObject();
}

void WriteModel(json::Writer& writer, const Model& model) {
  writer.BeginObject();
  writer.Key("version");
  writer.String(model.Version);
  writer.Key("schema");
  WriteSchemaMap(writer, model.Schema);
  writer.EndObject();
}

Result<std::string> ModelToJson(const Model& model) {
  json::Writer writer;
  WriteModel(writer, model);
  auto text = std::move(writer).Finish();
  if (!text) return std::unexpected(std::move(text.error()));
  return std::move(*text);
}

}  // namespace common
