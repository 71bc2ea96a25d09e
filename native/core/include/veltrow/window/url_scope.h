// Which URLs the link opener may hand to the system.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "veltrow/result.h"

namespace veltrow {

// Whole-string glob match with exact letter case; "*" matches any run of characters, "/"
// included, and there are no other special characters.
bool glob_matches(std::string_view pattern, std::string_view text);

// Checks `url` against the opener's scope: "mailto:*", "tel:*", "http://*" and "https://*",
// none of which names a program, so any call that passes `with` is refused. The refusal reads
// "Not allowed to open url {url}", followed by " with {program}" when a program was named.
Result<void> check_open_url(std::string_view url, std::optional<std::string_view> with);

// The schemes of the URLs the scope allows, each as a URL parser spells it, colon included
// ("mailto:"), in the scope's order. Taken from the scope's own patterns, so that whatever hands
// links to the opener offers exactly these.
std::vector<std::string_view> opener_schemes();

}  // namespace veltrow
