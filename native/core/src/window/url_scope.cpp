#include "veltrow/window/url_scope.h"

#include <algorithm>
#include <array>
#include <string>

namespace veltrow {
namespace {

// An entry that names no program matches only calls that name none. This table is the one list
// of what the opener hands to the system; the navigation rule and the click interception follow
// it.
struct ScopeEntry {
    std::string_view url_pattern;
    std::optional<std::string_view> program;
};

constexpr std::array<ScopeEntry, 4> allowed{{
    {"mailto:*", std::nullopt},
    {"tel:*", std::nullopt},
    {"http://*", std::nullopt},
    {"https://*", std::nullopt},
}};

constexpr std::array<ScopeEntry, 0> denied{};

bool entry_matches(const ScopeEntry& entry, std::string_view url,
                   std::optional<std::string_view> with) {
    return glob_matches(entry.url_pattern, url) && entry.program == with;
}

}  // namespace

bool glob_matches(std::string_view pattern, std::string_view text) {
    // Iterative matcher with backtracking to the most recent "*": linear in practice and never
    // exponential, whatever the pattern.
    std::size_t p = 0, t = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

Result<void> check_open_url(std::string_view url, std::optional<std::string_view> with) {
    const auto refuse = [&] {
        std::string text = "Not allowed to open url ";
        text.append(url);
        if (with)
            text.append(" with ").append(*with);
        return Failure{std::move(text)};
    };
    for (const ScopeEntry& entry : denied) {
        if (glob_matches(entry.url_pattern, url))
            return refuse();
    }
    for (const ScopeEntry& entry : allowed) {
        if (entry_matches(entry, url, with))
            return {};
    }
    return refuse();
}

std::vector<std::string_view> opener_schemes() {
    std::vector<std::string_view> schemes;
    for (const ScopeEntry& entry : allowed) {
        const std::string_view pattern = entry.url_pattern;
        const std::size_t colon = pattern.find(':');
        // Only a pattern that spells its scheme out names one; a call naming a program is never a
        // link click.
        if (entry.program || colon == std::string_view::npos ||
            pattern.substr(0, colon).find('*') != std::string_view::npos) {
            continue;
        }
        const std::string_view scheme = pattern.substr(0, colon + 1);
        if (std::find(schemes.begin(), schemes.end(), scheme) == schemes.end())
            schemes.push_back(scheme);
    }
    return schemes;
}

}  // namespace veltrow
