// What the page asks of the window: the documents of the veltrow://localhost origin (the index
// carries the start snapshot when one may be served), the bridge's messages, the navigation and
// permission policies, and the lines the benchmarks and the security policy leave.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "shell_state.h"
#include "veltrow/page/page_policy.h"
#include "veltrow/page/start_snapshot.h"

namespace veltrow::detail {

namespace {

void finish(WebKitURISchemeRequest* request, guint status, const char* content_type,
            std::string body, std::string_view nonce = {}) {
    // The stream takes the body over without copying it; GLib frees it with the stream.
    const gsize size = body.size();
    auto* owned = new std::string(std::move(body));
    GlibPtr<GBytes> bytes(g_bytes_new_with_free_func(
        owned->data(), size, +[](gpointer text) { delete static_cast<std::string*>(text); },
        owned));
    GlibPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    GlibPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), content_type);
    // Setting headers replaces all of them, Content-Type included, so it goes in again.
    GlibPtr<SoupMessageHeaders> headers(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
    soup_message_headers_append(headers.get(), "Content-Type", content_type);
    for (const auto& [name, value] : page_response_headers(nonce))
        soup_message_headers_append(headers.get(), name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());  // takes it
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Ends a request without a response, for when even the failure response could not be made.
void finish_with_error(WebKitURISchemeRequest* request, const std::string& text) noexcept {
    GlibPtr<GError> error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, text.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

// A document drawn for this request, with the nonce its inline elements carry.
struct DrawnDocument {
    std::string body;
    std::string nonce;
};

// The index document with the start snapshot inside it, when one may be served now: the page then
// shows the stored workspace at once and brings it to life. Only the first document of a process
// gets one; a page loaded again after its process died starts as without one.
std::optional<DrawnDocument> index_with_snapshot(Shell& shell, std::string_view index) {
    if (std::exchange(shell.snapshot_offered, true))
        return std::nullopt;
    auto cache = shell.config.cache_directory();
    if (!cache)
        return std::nullopt;
    auto snapshot = take_start_snapshot(cache.value(), shell.config.router.data_directory,
                                        local_day(shell.config.router.store_session->now()),
                                        shell.config.router.page_build);
    if (!snapshot)
        return std::nullopt;
    // The page shows this workspace until the store answers: a save it makes before then starts
    // from it, as one after a load starts from what was loaded. The workspace is read on the
    // worker, before any command of the page, so the document goes out without waiting for it.
    auto shown = std::make_shared<const StartSnapshot>(std::move(*snapshot));
    shell.commands->post_to_worker(
        [&shell, shown] { start_from_snapshot(*shell.config.router.store_session, *shown); });
    std::string nonce = make_policy_nonce();
    auto drawn = index_with_start_snapshot(index, *shown, shell.config.assets, nonce);
    if (!drawn)
        return std::nullopt;
    return DrawnDocument{std::move(*drawn), std::move(nonce)};
}

}  // namespace

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) noexcept {
    Shell& shell = *static_cast<Shell*>(data);
    // Every request on the origin, whatever its method, is answered from the asset table. Each
    // way through finishes the request exactly once: finish() throws only before it finishes.
    auto answered = catching<void>("Could not serve the page", [&]() -> Result<void> {
        const char* path = webkit_uri_scheme_request_get_path(request);
        auto served = serve_asset(*shell.config.assets, path ? path : "/");
        if (!served) {
            finish(request, 500, "text/plain; charset=utf-8", served.error());
        } else {
            std::string body = std::move(served.value().body);
            std::string nonce;
            if (served.value().key == "/index.html") {
                if (auto drawn = index_with_snapshot(shell, body)) {
                    body = std::move(drawn->body);
                    nonce = std::move(drawn->nonce);
                }
            }
            finish(request, 200, served.value().content_type.c_str(), std::move(body), nonce);
        }
        return {};
    });
    if (!answered)
        finish_with_error(request, answered.error());
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) noexcept {
    Shell& shell = *static_cast<Shell*>(data);
    // The sender is the page the web view shows; the core decides whether it may send.
    const char* page = shell.web_view ? webkit_web_view_get_uri(shell.web_view) : nullptr;
    shell.commands->receive(message, reply,
                            page ? std::optional<std::string_view>(page) : std::nullopt);
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) noexcept {
    Shell& shell = *static_cast<Shell*>(data);
    // A response decision is about a document already allowed to load; WebKit decides those.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const auto target = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION
                            ? NavigationTarget::new_window
                            : NavigationTarget::view;
    const auto cause = webkit_navigation_action_is_user_gesture(action) ? NavigationCause::user
                                                                        : NavigationCause::script;
    // Gives whether to load the document; whatever goes wrong, the view stays where it is.
    const auto handled = catching<bool>("Could not follow a link", [&]() -> Result<bool> {
        const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string uri = raw ? raw : "";
        switch (decide_navigation(uri, target, cause)) {
            case NavigationVerdict::allow:
                return true;
            case NavigationVerdict::hand_to_opener:
                // Nobody waits for the hand-off; a failure is at least left on standard error.
                if (auto opened = shell.config.router.facilities.open_url(uri); !opened)
                    report(opened.error());
                return false;
            case NavigationVerdict::refuse:
                return false;
        }
        return false;
    });
    bool load = false;
    try {
        if (handled) {
            load = handled.value();
        } else {
            report(handled.error());
        }
    } catch (...) {
        // Reading a result that was checked first does not throw; if it did, nothing loads.
    }
    if (load) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) noexcept {
    return nullptr;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                               gpointer) noexcept {
    webkit_permission_request_deny(request);
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) noexcept {
    if (event == WEBKIT_LOAD_FINISHED) {
        std::fputs("veltrow: page loaded\n", stdout);
        std::fflush(stdout);
    }
}

void on_policy_report(WebKitUserContentManager*, WebKitJavascriptResult* result,
                      gpointer) noexcept {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value))
        return;
    GlibPtr<gchar> text(jsc_value_to_string(value));
    try {
        std::fprintf(stderr, "%s\n", policy_report_line(text.get()).c_str());
        std::fflush(stderr);
    } catch (...) {
        // A report that could not be written is lost; the refusal itself stands.
    }
}

void on_workspace_shown(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) noexcept {
    std::fputs("veltrow: workspace shown\n", stdout);
    std::fflush(stdout);
}

void on_page_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
    if (event == WEBKIT_LOAD_STARTED)
        static_cast<Shell*>(data)->commands->page_gone();
}

}  // namespace veltrow::detail
