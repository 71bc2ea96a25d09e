// The JSON exchange form of the workspace records.
#pragma once

#include <string>
#include <string_view>

#include "veltrow/records.h"
#include "veltrow/result.h"

namespace veltrow {

// Decodes a workspace from JSON text. Stops at the first problem and gives its text, for example
// "missing field `note`" or "invalid type: integer `1`, expected a boolean". Members with other
// names are ignored; a member given twice is refused. Records must be JSON objects: the array form
// ("invalid type: sequence, expected struct Task") is refused, since nothing sends it.
Result<AppData> decode_app_data(std::string_view json);

// Encodes a workspace: members in field order, no white space, `completedAt` always present
// (null when the task has none).
std::string encode_app_data(const AppData& workspace);

// Appends `text` to `out` as a JSON string literal with the standard escapes.
void append_json_string(std::string& out, std::string_view text);

}  // namespace veltrow
