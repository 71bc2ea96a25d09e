/*
 * Reads a major.minor.patch version strictly and returns its three numbers; a pre-release or build
 * part only has to be non-empty and is then dropped, so 1.2.3-a gives the same result as 1.2.3.
 */
#include "veltrow/version.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace veltrow {

Result<Version> parse_version(std::string_view text) {
    const auto refuse = [&](std::string_view why) {
        return fail("Could not parse the version " + std::string(text), why);
    };
    // "-pre-release" comes before "+build"; each, when its sign is there, must say something.
    const std::size_t plus = text.find('+');
    // Searching only before the plus keeps a hyphen of the build part out: 1.2.3+a-b has no
    // pre-release.
    const std::size_t minus = text.substr(0, plus).find('-');
    std::string_view core = text.substr(0, std::min(minus, plus));
    if (minus != std::string_view::npos && minus + 1 == std::min(plus, text.size())) {
        return refuse("the pre-release part is empty");
    }
    if (plus != std::string_view::npos && plus + 1 == text.size()) {
        return refuse("the build part is empty");
    }
    unsigned parts[3] = {};
    for (int i = 0; i < 3; ++i) {
        const std::size_t dot = core.find('.');
        const std::string_view number = i < 2 ? core.substr(0, dot) : core;
        if (i < 2 && dot == std::string_view::npos)
            return refuse("expected major.minor.patch");
        if (number.empty())
            return refuse("a number is missing");
        if (number.size() > 1 && number[0] == '0')
            return refuse("a number has a leading zero");
        const auto [end, error] =
            std::from_chars(number.data(), number.data() + number.size(), parts[i]);
        // A number too large for unsigned is refused here too, with the same text.
        if (error != std::errc() || end != number.data() + number.size()) {
            return refuse("\"" + std::string(number) + "\" is not a number");
        }
        if (i < 2)
            core.remove_prefix(dot + 1);
    }
    return Version{parts[0], parts[1], parts[2]};
}

}  // namespace veltrow
