// Reading and writing schema documents: {"version": "0.0.1", "schema": {name: declaration}}.
//
// Reading matches the member names "version", "schema", "description", "type" and
// "isSensitive" ignoring letter case and ignores unknown members. A missing member, or one
// that is null, leaves its field empty (an empty map for "schema"; an empty declaration for a
// null entry). A member of the wrong JSON kind is an error naming the member.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "common/storage.h"
#include "json/json_fwd.h"

namespace common {

/// One declaration from a JSON object (null gives the empty declaration).
Result<Schema> SchemaFromJson(const json::Document& doc);
/// Declarations by name from a JSON object (null gives an empty map). Names are kept as
/// written; for a repeated name the last declaration wins.
Result<SchemaMap> SchemaMapFromJson(const json::Document& doc);
/// A schema document from a JSON object (null gives an empty model). The version is not
/// checked here.
Result<Model> ModelFromJson(const json::Document& doc);

/// Parses `text`, which must hold exactly one JSON value, as a schema document.
Result<Model> ParseModel(std::string_view text);
/// Parses `text`, which must hold exactly one JSON value, as declarations by name.
Result<SchemaMap> ParseSchemaMap(std::string_view text);

/// Writes one declaration as an object with "description", "type", "isSensitive" in that
/// order, leaving out an empty text and a false flag.
void WriteSchema(json::Writer& writer, const Schema& schema);
/// Writes declarations as an object, names in ascending byte order.
void WriteSchemaMap(json::Writer& writer, const SchemaMap& schema);
/// Writes a document: "version", then "schema", both always present.
void WriteModel(json::Writer& writer, const Model& model);
/// The compact text of a schema document (no trailing line feed).
Result<std::string> ModelToJson(const Model& model);

}  // namespace common
