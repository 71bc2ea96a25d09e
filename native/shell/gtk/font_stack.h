// The page's font stack as this system can draw it.
#pragma once

#include <string>
#include <string_view>

namespace veltrow::detail {

// Loads fontconfig's configuration and font caches, which takes some milliseconds the first
// time; any of the functions below would do it on its first call otherwise.
void load_font_configuration();

// Whether the web view can draw in `family`. Its font matching accepts fontconfig's best match
// for a family name only when one of the match's family names is the name asked for, or a name
// the configuration puts before the last one it binds strongly in its place (as Arial stands for
// Liberation Sans, and Sans for the system's sans-serif fonts).
bool font_family_installed(std::string_view family);

// The family the web view may take system-ui for, given the desktop's interface font setting
// (GTK's gtk-font-name, such as "Cantarell 11"): the setting without its size, or Sans when
// there is none.
std::string interface_font_family(std::string_view font_name);

// The page's font stack (the custom property --font-ui) without the families that cannot change
// what it draws on this system: a style sheet that sets it, or an empty text when every family
// counts. `font_name` is the desktop's interface font setting.
std::string font_stack_style(std::string_view font_name);

}  // namespace veltrow::detail
