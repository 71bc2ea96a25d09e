// The argument handling every command shares: parsing the arguments object and the wording of an
// argument that is missing, of the wrong kind, or sent as raw bytes.
#pragma once

#include <simdjson.h>

#include <string_view>

#include "veltrow/channel/commands.h"
#include "veltrow/result.h"

namespace veltrow::detail {

// "invalid args `{argument}` for command `{command}`: {reason}"
Failure invalid_args(std::string_view command, std::string_view argument, std::string_view reason);

// "... command {command} missing required key {argument}"
Failure missing_argument(std::string_view command, std::string_view argument);

// Parses the request's JSON arguments with `parser` (which owns the result). A bytes payload or
// text that is not JSON fails as an argument failure for `argument`.
Result<simdjson::dom::element> parse_arguments(simdjson::dom::parser& parser,
                                               const CommandRequest& request,
                                               std::string_view command, std::string_view argument);

}  // namespace veltrow::detail
