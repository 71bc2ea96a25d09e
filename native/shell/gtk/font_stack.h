// The page's font stack as this system can draw it.
#pragma once

#include <string>
#include <string_view>

namespace veltrow::detail {

// Whether the web view can draw in `family`. Its font matching accepts fontconfig's best match
// for a family name only when one of the match's family names is the name asked for, or a name
// the configuration puts before the last one it binds strongly in its place (as Arial stands for
// Liberation Sans, and Sans for the system's sans-serif fonts).
bool font_family_installed(std::string_view family);

// The page's font stack (the custom property --font-ui) without Segoe UI where the system lacks
// it: a style sheet that sets it, or an empty text when the system has it.
std::string font_stack_style();

}  // namespace veltrow::detail
