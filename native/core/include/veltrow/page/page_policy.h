// What the page may load, decided once for every shell backend. Nothing the page shows comes from
// anywhere but the app's own origin: the engine refuses every other request (through a rule list
// a backend installs before the page loads, or through its own request hook answering
// may_page_load), and every response carries a Content-Security-Policy that says the same
// inside the engine's own checks. Either holds alone if the other is missed.
// Everything here is a pure function of its arguments and may be called from any thread, except
// make_policy_nonce, which reads the system's random source.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltrow {

// The address prefixes the page's engine may load from, compared with the URL's beginning in any
// letter case: the app's origin, and data: URLs, which carry what the engine already holds and
// never reach the network.
std::vector<std::string_view> page_load_prefixes();

// True when the page's engine may load `url`: an address with one of page_load_prefixes(). Every
// other address, whatever its scheme (http, https, ws, wss, ftp, file, another custom scheme), is
// refused.
bool may_page_load(std::string_view url);

// The same rule as may_page_load, as a WebKit content rule list (JSON): block every load, then
// let through the loads of each allowed prefix. The engine checks it for every kind of load a page
// can make: documents, frames, scripts, style sheets, images, fonts, media, fetch and
// XMLHttpRequest, WebSocket, beacons and pings, prefetches and preloads.
std::string content_rule_list();

// A name for the compiled form of content_rule_list() that changes whenever the list does, so a
// compiled list kept from an older build is never taken for the current one.
std::string content_rule_list_identifier();

// A fresh nonce for one served document: 128 bits from the system's random source, as 32
// lower-case hexadecimal digits (a subset of the base64 alphabet the policy's syntax asks for).
std::string make_policy_nonce();

// The Content-Security-Policy of a document the app serves. Scripts, style sheets, images, fonts
// and connections come from the app's origin only; nothing may be framed, embedded, or submitted
// anywhere, and nothing is evaluated from text. With a nonce, the document's own inline script and
// style elements that carry it may run; without one, no inline script or style element does. Style
// attributes stay allowed: the start snapshot's server-rendered markup carries the page's own style
// attributes (a colour square, the progress ring's angle), and whatever they hold can only load
// from the origin above.
std::string content_security_policy(std::string_view nonce = {});

// The headers of every response on the app's origin besides its Content-Type: the policy above
// (with `nonce` when the document has inline elements that carry it) and no caching.
std::vector<std::pair<std::string, std::string>> page_response_headers(std::string_view nonce = {});

// The page script that reports what the policy refused: each refusal is sent to the shell's
// message handler `handler_name` as one line of text naming the directive and the address. It is
// added before the page's own scripts, to the top frame only.
std::string policy_report_script(std::string_view handler_name);

// The line a shell writes for one report the page sent: the report's text with its control
// characters escaped and cut to a sensible length, so that a crafted address stays on its line.
std::string policy_report_line(std::string_view report);

}  // namespace veltrow
