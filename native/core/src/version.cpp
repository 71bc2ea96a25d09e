#include "veltrow/version.h"

#include <charconv>
#include <string>

namespace veltrow {

Result<Version> parse_version(std::string_view text) {
    const auto refuse = [&](std::string_view why) {
        return fail("Could not parse the version " + std::string(text), why);
    };
    std::string_view core = text.substr(0, text.find_first_of("-+"));
    if (core.size() < text.size() && text.size() == core.size() + 1) {
        return refuse("a pre-release or build part is empty");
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
        if (error != std::errc() || end != number.data() + number.size()) {
            return refuse("\"" + std::string(number) + "\" is not a number");
        }
        if (i < 2)
            core.remove_prefix(dot + 1);
    }
    return Version{parts[0], parts[1], parts[2]};
}

}  // namespace veltrow
