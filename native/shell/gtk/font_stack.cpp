#include "font_stack.h"

#include <fontconfig/fontconfig.h>

#include <memory>
#include <string>
#include <vector>

namespace veltrow::detail {
namespace {

struct PatternRelease {
    void operator()(FcPattern* pattern) const noexcept { FcPatternDestroy(pattern); }
};
using Pattern = std::unique_ptr<FcPattern, PatternRelease>;

// The family names of `pattern`, each with its binding, in order.
std::vector<std::pair<const FcChar8*, FcValueBinding>> family_names(FcPattern* pattern) {
    std::vector<std::pair<const FcChar8*, FcValueBinding>> names;
    FcValue value;
    FcValueBinding binding;
    for (int i = 0;
         FcPatternGetWithBinding(pattern, FC_FAMILY, i, &value, &binding) == FcResultMatch; ++i) {
        if (value.type == FcTypeString)
            names.emplace_back(value.u.s, binding);
    }
    return names;
}

// The page's font stack: Segoe UI where it is installed, else the system's own font.
constexpr std::string_view preferred_family = "Segoe UI";
constexpr std::string_view rest_of_stack = "system-ui, sans-serif";

}  // namespace

bool font_family_installed(std::string_view family) {
    const std::string name(family);
    Pattern pattern(FcPatternCreate());
    if (!pattern || !FcPatternAddString(pattern.get(), FC_FAMILY,
                                        reinterpret_cast<const FcChar8*>(name.c_str())))
        return false;
    if (!FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern))
        return false;
    FcDefaultSubstitute(pattern.get());
    // The names that may stand for the family: all up to the last strong one. The weak names
    // after it are the configuration's defaults for any family, not this one's.
    auto accepted = family_names(pattern.get());
    while (!accepted.empty() && accepted.back().second == FcValueBindingWeak)
        accepted.pop_back();
    FcResult result = FcResultNoMatch;
    Pattern match(FcFontMatch(nullptr, pattern.get(), &result));
    if (!match)
        return false;
    for (const auto& [found, found_binding] : family_names(match.get())) {
        for (const auto& [wanted, wanted_binding] : accepted) {
            if (FcStrCmpIgnoreCase(found, wanted) == 0)
                return true;
        }
    }
    return false;
}

// The engine looks up the families of a stack in order, for every size and weight the page
// draws, until one has a font; a family without one costs as much as a family with one, some
// 4 ms on a slow machine, and the workspace's first frame needs two dozen sizes and weights.
// Leaving out the family that can never match draws the same text with a third fewer lookups.
// The stack's generic families stay: what the engine draws system-ui in is its own choice.
std::string font_stack_style() {
    if (font_family_installed(preferred_family))
        return {};
    // Two pseudo-classes outrank the page's own :root rule wherever the sheets fall in order.
    return ":root:root { --font-ui: " + std::string(rest_of_stack) + "; }";
}

}  // namespace veltrow::detail
