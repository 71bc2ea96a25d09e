/*
 * Holds the rules of the window around the page: where a navigation may go, which page may send
 * commands, which folder to show for a path, and when a failing page is given up. The functions
 * only decide and leave the acting to their caller. The navigation rule and the link script both
 * draw on the opener's table, through check_open_url and opener_schemes, so a scheme added there
 * reaches both. Only PageFailures remembers anything between calls.
 */
#include "veltrow/window/shell_rules.h"

#include "veltrow/exchange/codec.h"
#include "veltrow/window/url_scope.h"

namespace veltrow {
namespace {

// Documents without an address of their own; a frame showing one shares its parent's origin.
constexpr std::string_view blank_document = "about:blank";
constexpr std::string_view srcdoc_document = "about:srcdoc";

constexpr std::string_view link_click_head = R"js(
(() => {
  'use strict';
  if (window.top !== window || !window.veltrowBridge) return;
  const openerSchemes = )js";

// Handles just the clicks that would open another window; a plain click goes on as a navigation.
// The composed path finds the link even when the click lands on an element inside it. The protocol
// keeps its colon, as the listed schemes do.
constexpr std::string_view link_click_body = R"js(;
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find((node) => node instanceof Node && node.nodeName === 'A');
    if (!link || !link.href) return;
    if (!(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    let url;
    try {
      url = new URL(link.href);
    } catch {
      return;
    }
    if (openerSchemes.includes(url.protocol)) {
      event.preventDefault();
      window.veltrowBridge.invoke('plugin:opener|open_url', { url: url.href }).catch(() => {});
    }
  });
})();
)js";

}  // namespace

bool is_app_origin(std::string_view url) {
    // The bare origin must match whole: as a prefix it would also fit a longer host name that
    // begins the same way.
    return url == app_origin || url.starts_with(app_page_url);
}

NavigationVerdict decide_navigation(std::string_view url, NavigationTarget target,
                                    NavigationCause cause) {
    if (target == NavigationTarget::view &&
        (is_app_origin(url) || url == blank_document || url == srcdoc_document)) {
        return NavigationVerdict::allow;
    }
    // Only a navigation the person caused may reach the opener, so a page cannot start other
    // programs by redirecting itself.
    if (cause == NavigationCause::user && check_open_url(url, std::nullopt)) {
        return NavigationVerdict::hand_to_opener;
    }
    return NavigationVerdict::refuse;
}

Result<void> check_command_sender(std::optional<std::string_view> page_url) {
    // A sender whose address is unknown is refused as well.
    if (page_url && is_app_origin(*page_url))
        return {};
    return Failure{std::string(foreign_sender_refusal)};
}

Result<std::filesystem::path> folder_to_reveal(const std::filesystem::path& item,
                                               const std::filesystem::path& working_directory) {
    constexpr std::string_view attempt = "Could not show the files";
    if (item.empty())
        return fail(attempt, "a path is empty");
    // Normalizing works on the text alone, so the item need not exist: /a/../b/c becomes /b/c, and
    // /b is shown.
    std::filesystem::path absolute =
        (item.is_absolute() ? item : working_directory / item).lexically_normal();
    if (!absolute.is_absolute())
        return fail(attempt, "the working directory for a relative path is unknown");
    // "/a/b/" names the folder b itself; without the separator its parent is the folder above.
    if (!absolute.has_filename() && absolute != absolute.root_path())
        absolute = absolute.parent_path();
    // The root has no folder above it, so it is shown itself.
    if (absolute == absolute.root_path())
        return absolute;
    return absolute.parent_path();
}

std::string link_click_script() {
    std::string schemes = "[";
    for (std::string_view scheme : opener_schemes()) {
        // More than the opening bracket means a scheme came before, so a comma is due.
        if (schemes.size() > 1)
            schemes += ", ";
        append_json_string(schemes, scheme);
    }
    schemes += "]";
    std::string script(link_click_head);
    script += schemes;
    script += link_click_body;
    return script;
}

PageFailureVerdict PageFailures::record(std::chrono::steady_clock::time_point now) {
    // Failures that have reached the window's age are dropped first; the new one then counts
    // towards the limit itself.
    std::erase_if(recent_, [now](auto when) { return now - when >= page_failure_window; });
    recent_.push_back(now);
    return recent_.size() >= page_failures_given_up ? PageFailureVerdict::give_up
                                                    : PageFailureVerdict::reload;
}

}  // namespace veltrow
