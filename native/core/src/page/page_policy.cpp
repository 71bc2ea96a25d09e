#include "veltrow/page/page_policy.h"

#include <array>
#include <cstdint>
#include <random>

#include "veltrow/escaping.h"
#include "veltrow/window/shell_rules.h"

namespace veltrow {
namespace {

// data: URLs are the engine's own way to carry what it already holds (its form controls may draw
// from them); they never reach the network. The page itself uses none, and its policy refuses
// them.
constexpr std::array<std::string_view, 2> allowed_prefixes = {
    "veltrow://localhost/",
    "data:",
};

static_assert(allowed_prefixes[0] == app_page_url, "the page's own origin comes first");

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool starts_with_any_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower(text[i]) != lower(prefix[i]))
            return false;
    }
    return true;
}

// The prefix as the rule list's regular expressions read it: anchored, with every character that
// has a meaning there taken literally.
std::string anchored_pattern(std::string_view prefix) {
    std::string pattern = "^";
    for (const char c : prefix) {
        if (std::string_view(".*+?()[]{}|^$\\").find(c) != std::string_view::npos)
            pattern += "\\\\";  // a backslash, as JSON text writes it
        pattern += c;
    }
    return pattern;
}

constexpr char hex_digits[] = "0123456789abcdef";

std::string hex64(std::uint64_t value) {
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4)
        text[static_cast<std::size_t>(i)] = hex_digits[value & 0xf];
    return text;
}

// Most refusals name a short address; a longer one is cut, so that one report stays one line.
constexpr std::size_t report_limit = 400;

}  // namespace

std::vector<std::string_view> page_load_prefixes() {
    return {allowed_prefixes.begin(), allowed_prefixes.end()};
}

bool may_page_load(std::string_view url) {
    for (const std::string_view prefix : allowed_prefixes) {
        if (starts_with_any_case(url, prefix))
            return true;
    }
    return false;
}

std::string content_rule_list() {
    // Rules apply in order: the first blocks every load, and each later one lifts every earlier
    // rule for the loads it matches. Patterns match without regard to letter case.
    std::string list = R"([{"trigger":{"url-filter":".*"},"action":{"type":"block"}})";
    for (const std::string_view prefix : allowed_prefixes) {
        list += R"(,{"trigger":{"url-filter":")" + anchored_pattern(prefix) +
                R"("},"action":{"type":"ignore-previous-rules"}})";
    }
    list += "]";
    return list;
}

std::string content_rule_list_identifier() {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : content_rule_list())
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    return "page-loads-" + hex64(hash);
}

std::string make_policy_nonce() {
    std::random_device source;
    std::string nonce;
    nonce.reserve(32);
    for (int word = 0; word < 4; ++word) {
        std::uint32_t bits = source();
        for (int i = 0; i < 8; ++i, bits >>= 4)
            nonce += hex_digits[bits & 0xf];
    }
    return nonce;
}

std::string content_security_policy(std::string_view nonce) {
    const std::string own =
        nonce.empty() ? std::string("'self'") : "'self' 'nonce-" + std::string(nonce) + "'";
    return "default-src 'none'; script-src " + own + "; style-src " + own +
           "; style-src-attr 'unsafe-inline'; img-src 'self'; font-src 'self'; "
           "connect-src 'self'; manifest-src 'self'; media-src 'none'; object-src 'none'; "
           "frame-src 'none'; worker-src 'none'; base-uri 'none'; form-action 'none'; "
           "frame-ancestors 'none'";
}

std::vector<std::pair<std::string, std::string>> page_response_headers(std::string_view nonce) {
    return {{"Content-Security-Policy", content_security_policy(nonce)},
            {"Cache-Control", "no-store"}};
}

std::string policy_report_script(std::string_view handler_name) {
    // The listener is the document's first; the count keeps a page that keeps trying from filling
    // standard error.
    return R"js((() => {
  'use strict';
  if (window.top !== window) return;
  const handler = window.webkit.messageHandlers[')js" +
           std::string(handler_name) + R"js('];
  const post = handler.postMessage.bind(handler);
  let left = 20;
  document.addEventListener('securitypolicyviolation', (event) => {
    if (left === 0) return;
    left -= 1;
    const what = event.blockedURI ? event.blockedURI : 'an inline ' + (event.effectiveDirective.startsWith('style') ? 'style' : 'script');
    post(event.effectiveDirective + ' refused ' + what);
  }, true);
})();
)js";
}

std::string policy_report_line(std::string_view report) {
    const bool cut = report.size() > report_limit;
    std::string line = "veltrow: the page's security policy " +
                       escape_control_characters(cut ? report.substr(0, report_limit) : report);
    if (cut)
        line += "…";
    return line;
}

}  // namespace veltrow
