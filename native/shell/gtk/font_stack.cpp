#include "font_stack.h"

#include <fontconfig/fontconfig.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace veltrow::detail {
namespace {

struct PatternRelease {
    void operator()(FcPattern* pattern) const noexcept { FcPatternDestroy(pattern); }
};
using Pattern = std::unique_ptr<FcPattern, PatternRelease>;

// The families of the page's stack.
constexpr std::string_view preferred_family = "Segoe UI";
constexpr std::string_view system_family = "system-ui";
constexpr std::string_view generic_family = "sans-serif";

// `family` as fontconfig looks it up, with the configuration's substitutions and defaults; null
// when fontconfig cannot make it.
Pattern request_for(std::string_view family) {
    const std::string name(family);
    Pattern pattern(FcPatternCreate());
    if (!pattern || !FcPatternAddString(pattern.get(), FC_FAMILY,
                                        reinterpret_cast<const FcChar8*>(name.c_str())))
        return nullptr;
    if (!FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern))
        return nullptr;
    FcDefaultSubstitute(pattern.get());
    return pattern;
}

// fontconfig's best match for `request`, or null.
Pattern best_match(FcPattern* request) {
    FcResult result = FcResultNoMatch;
    return Pattern(FcFontMatch(nullptr, request, &result));
}

// The family names of `pattern`, each with its binding, in order.
std::vector<std::pair<const FcChar8*, FcValueBinding>> family_names(FcPattern* pattern) {
    std::vector<std::pair<const FcChar8*, FcValueBinding>> names;
    FcValue value;
    FcValueBinding binding = FcValueBindingWeak;
    for (int i = 0;
         FcPatternGetWithBinding(pattern, FC_FAMILY, i, &value, &binding) == FcResultMatch; ++i) {
        if (value.type == FcTypeString)
            names.emplace_back(value.u.s, binding);
    }
    return names;
}

// The first family name of `match`, or an empty text.
std::string first_family(FcPattern* match) {
    FcChar8* found = nullptr;
    if (match == nullptr || FcPatternGetString(match, FC_FAMILY, 0, &found) != FcResultMatch)
        return {};
    return reinterpret_cast<const char*>(found);
}

// The family the web view draws `family` in: fontconfig's best match when the web view accepts it
// for that name, or an empty text. It accepts a match only when one of the match's family names
// is the name asked for, or a name the configuration puts in its place before the last one it
// binds strongly; the weak names after that are the configuration's defaults for any family.
std::string accepted_match(std::string_view family) {
    const Pattern request = request_for(family);
    if (!request)
        return {};
    auto accepted = family_names(request.get());
    while (!accepted.empty() && accepted.back().second == FcValueBindingWeak)
        accepted.pop_back();
    const Pattern match = best_match(request.get());
    if (!match)
        return {};
    for (const auto& found : family_names(match.get())) {
        for (const auto& wanted : accepted) {
            if (FcStrCmpIgnoreCase(found.first, wanted.first) == 0)
                return first_family(match.get());
        }
    }
    return {};
}

// Whether system-ui draws just what sans-serif after it would. The web view takes system-ui for
// fontconfig's family of that name or, in later versions, for the desktop's interface font;
// either way a family it cannot draw in passes to the next, and an interface font that is the
// one sans-serif draws in changes nothing.
bool system_ui_is_sans_serif(std::string_view font_name) {
    if (font_family_installed(system_family))
        return false;
    const std::string drawn = accepted_match(interface_font_family(font_name));
    if (drawn.empty())
        return true;
    const Pattern request = request_for(generic_family);
    const Pattern generic = request ? best_match(request.get()) : nullptr;
    return drawn == first_family(generic.get());
}

}  // namespace

void load_font_configuration() {
    FcInit();
}

bool font_family_installed(std::string_view family) {
    return !accepted_match(family).empty();
}

std::string interface_font_family(std::string_view font_name) {
    if (font_name.empty())
        return "Sans";
    // The size follows the last space, as in "Cantarell 11".
    const auto space = font_name.rfind(' ');
    return std::string(space == std::string_view::npos ? font_name : font_name.substr(0, space));
}

// The engine looks up the families of a stack in order, for every size and weight the page
// draws, until one has a font; a family without one costs as much as a family with one (some
// 4 ms on a slow machine: it weighs every name the configuration lists for the family), and the
// workspace's first frame needs two dozen sizes and weights. Leaving out the families that
// cannot change what is drawn draws the same text with a third to a half of the lookups.
std::string font_stack_style(std::string_view font_name) {
    const bool preferred = font_family_installed(preferred_family);
    const bool system = !system_ui_is_sans_serif(font_name);
    if (preferred && system)
        return {};
    std::string stack;
    if (preferred)
        stack += "'Segoe UI', ";
    if (system)
        stack += "system-ui, ";
    stack += generic_family;
    // Two pseudo-classes outrank the page's own :root rule wherever the sheets fall in order.
    return ":root:root { --font-ui: " + stack + "; }";
}

}  // namespace veltrow::detail
