// Text from a file, the store or the command line, made safe to print on a terminal or in a log
// line.
#pragma once

#include <string>
#include <string_view>

namespace veltrow {

// `text` with its control characters escaped: \t, \n and \r by name, the other C0 characters and
// DEL as \xNN, the C1 characters as \u0080 to \u009f, the bidirectional controls (U+061C,
// U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) as \u061c and the like, and bytes that are
// no part of UTF-8 as \xNN. Text from a file or the store printed this way stays on its line,
// cannot drive the terminal, and cannot reorder what the terminal shows around it.
std::string escape_control_characters(std::string_view text);

}  // namespace veltrow
