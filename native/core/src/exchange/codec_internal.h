// Decoding from an already parsed JSON value, for callers that hold a parsed arguments object.
#pragma once

#include <simdjson.h>

#include <string>

#include "veltrow/records.h"
#include "veltrow/result.h"

namespace veltrow::detail {

Result<AppData> decode_app_data(simdjson::dom::element root);

// How a value that has the wrong kind is named in a decoding failure: "null",
// "boolean `true`", "integer `1`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_unexpected(simdjson::dom::element value);

// "invalid type: {describe_unexpected(value)}, expected {expected}"
Failure invalid_type(simdjson::dom::element value, std::string_view expected);

// "invalid JSON: " and the parser's own message.
Failure invalid_json(simdjson::error_code code);

}  // namespace veltrow::detail
