// The json library in full: reading (json/reader.h), writing (json/writer.h) and the Document
// type with all of nlohmann/json, for code that builds or looks into documents. Headers that
// only pass documents or writers along include json/json_fwd.h instead.
// Both programs link this library (and base, beneath it).
#pragma once

#include <nlohmann/json.hpp>

#include "json/json_fwd.h"
#include "json/reader.h"
#include "json/writer.h"
