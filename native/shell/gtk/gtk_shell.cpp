// GTK 3 + WebKitGTK backend of the shell.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "page_scripts.h"
#include "veltrow/paths.h"
#include "veltrow/shell.h"
#include "veltrow/url_scope.h"
#include "veltrow/version.h"

namespace veltrow {
namespace {

constexpr std::string_view app_scheme = "veltrow";
constexpr std::string_view app_origin = "veltrow://localhost";
constexpr std::string_view app_root = "veltrow://localhost/";

bool on_app_origin(std::string_view uri) {
    return uri.starts_with(app_root) || uri == app_origin;
}

// Runs GLib's unref on scope exit for any GObject.
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Everything the callbacks need; lives on run_shell's stack for the whole event loop.
struct Shell {
    ShellConfig config;
    Version version;
    GtkApplication* application = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* web_view = nullptr;
    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* content = nullptr;
};

Result<void> launch_default_for_uri(const std::string& uri) {
    GError* raw = nullptr;
    // GIO's own call reports a missing handler; gtk_show_uri_on_window on GTK 3 claims success.
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) {
        ErrorPtr error(raw);
        return Failure{error ? error->message : "Could not open " + uri};
    }
    return {};
}

Result<void> reveal_in_file_manager(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        ObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
        ObjectPtr<GFile> parent(g_file_get_parent(file.get()));
        g_autofree gchar* uri = g_file_get_uri(parent ? parent.get() : file.get());
        if (auto launched = launch_default_for_uri(uri); !launched)
            return launched;
    }
    return {};
}

Result<std::string> route(Shell& shell, std::string_view command, std::string_view json) {
    return route_command(shell.config.router, CommandRequest{command, json, PayloadKind::json});
}

// --- Page requests on veltrow://localhost -------------------------------------------------

void finish(WebKitURISchemeRequest* request, guint status, const char* content_type,
            std::string body) {
    // The stream takes the body over without copying it; GLib frees it with the stream.
    const gsize size = body.size();
    auto* owned = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), size, +[](gpointer text) { delete static_cast<std::string*>(text); }, owned);
    ObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    ObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), content_type);
    // Setting headers replaces all of them, Content-Type included, so it goes in again.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

Result<std::string> read_body(WebKitURISchemeRequest* request) {
    ObjectPtr<GInputStream> body(webkit_uri_scheme_request_get_http_body(request));
    if (!body)
        return std::string();
    std::string text;
    char buffer[64 * 1024];
    for (;;) {
        GError* raw = nullptr;
        const gssize read = g_input_stream_read(body.get(), buffer, sizeof buffer, nullptr, &raw);
        if (read < 0) {
            ErrorPtr error(raw);
            return fail("Could not read the command", error ? error->message : "read failed");
        }
        if (read == 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(read));
    }
}

void answer_command_request(Shell& shell, WebKitURISchemeRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
    const char* encoded =
        headers ? soup_message_headers_get_one(headers, detail::command_header) : nullptr;
    // Only the app's own page may call. The engine sets the referrer itself and a script can only
    // drop it, never point it at another origin, so a page elsewhere cannot pass for the app; it
    // sends no Origin header on same-origin requests to a custom scheme.
    if (webkit_uri_scheme_request_get_web_view(request) != shell.web_view || referrer == nullptr ||
        !std::string_view(referrer).starts_with(app_root) || encoded == nullptr) {
        finish(request, 403, "text/plain; charset=utf-8",
               "Commands are only accepted from the application's own page");
        return;
    }
    g_autofree gchar* command = g_uri_unescape_string(encoded, nullptr);
    auto body = read_body(request);
    if (!body) {
        finish(request, 500, "text/plain; charset=utf-8", body.error());
        return;
    }
    auto answer = route(shell, command ? command : "", body.value());
    if (answer) {
        finish(request, 200, "application/json", std::move(answer).value());
    } else {
        finish(request, 500, "text/plain; charset=utf-8", answer.error());
    }
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method != nullptr && std::string_view(method) == "POST") {
        answer_command_request(shell, request);
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto served = serve_asset(*shell.config.assets, path ? path : "/");
    if (!served) {
        finish(request, 500, "text/plain; charset=utf-8", served.error());
        return;
    }
    finish(request, 200, served.value().content_type.c_str(), std::move(served.value().body));
}

// --- Script messages --------------------------------------------------------------------------

std::string string_property(JSCValue* object, const char* name) {
    ObjectPtr<JSCValue> value(jsc_value_object_get_property(object, name));
    if (!value || !jsc_value_is_string(value.get()))
        return {};
    g_autofree gchar* text = jsc_value_to_string(value.get());
    return text ? text : "";
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    const char* uri = webkit_web_view_get_uri(shell.web_view);
    if (uri == nullptr || !on_app_origin(uri) || !jsc_value_is_object(message)) {
        webkit_script_message_reply_return_error_message(
            reply, "Commands are only accepted from the application's own page");
        return TRUE;
    }
    const std::string command = string_property(message, "command");
    const std::string args = string_property(message, "args");
    const auto answer = route(shell, command, args);
    if (answer) {
        ObjectPtr<JSCValue> value(
            jsc_value_new_string(jsc_value_get_context(message), answer.value().c_str()));
        webkit_script_message_reply_return_value(reply, value.get());
    } else {
        webkit_script_message_reply_return_error_message(reply, answer.error().c_str());
    }
    return TRUE;
}

// --- Web view policy --------------------------------------------------------------------------

bool handed_to_opener(std::string_view uri) {
    return uri.starts_with("http:") || uri.starts_with("https:") || uri.starts_with("mailto:") ||
           uri.starts_with("tel:");
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* raw = webkit_uri_request_get_uri(request);
    const std::string uri = raw ? raw : "";
    // about:blank and srcdoc frames take the origin of the page that made them.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (on_app_origin(uri) || uri == "about:blank" || uri == "about:srcdoc")) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Leaving the app's origin, in any frame, and new windows are refused. A link the user
    // clicked to a web, mail or phone address goes to the system's handler instead.
    if (handed_to_opener(uri) && webkit_navigation_action_is_user_gesture(action)) {
        if (check_open_url(uri, std::nullopt)) {
            (void)shell.config.router.facilities.open_url(uri);
        }
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

// With VELTROW_REPORT_LOAD set, the benchmarks learn when the page has loaded from one line on
// standard output.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED) {
        std::fputs("veltrow: page loaded\n", stdout);
        std::fflush(stdout);
    }
}

void on_web_view_close(WebKitWebView*, gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    if (shell.window != nullptr)
        gtk_widget_destroy(shell.window);
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Shell*>(data)->web_view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell.config.window.title.c_str());
    webkit_application_info_set_version(info, shell.version.major, shell.version.minor,
                                        shell.version.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}

// --- Window -----------------------------------------------------------------------------------

WebKitWebsiteDataManager* make_data_manager() {
    auto data = application_data_directory();
    auto cache = application_cache_directory();
    // Without a home there is nowhere to keep browser storage; the page still runs and every
    // command reports the missing data directory.
    if (!data || !cache)
        return webkit_website_data_manager_new_ephemeral();
    const std::string data_dir = (data.value() / "webview").string();
    const std::string cache_dir = cache.value().string();
    return WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir.c_str(),
                     "base-cache-directory", cache_dir.c_str(), nullptr));
}

void add_user_script(WebKitUserContentManager* content, const std::string& source) {
    const char* const allow[] = {"veltrow://localhost/*", nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

void on_activate(GtkApplication* application, gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    if (shell.window != nullptr) {
        gtk_window_present(GTK_WINDOW(shell.window));
        return;
    }

    ObjectPtr<WebKitWebsiteDataManager> manager(make_data_manager());
    shell.context = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(), nullptr));
    webkit_web_context_set_sandbox_enabled(shell.context, TRUE);
    webkit_web_context_register_uri_scheme(shell.context, std::string(app_scheme).c_str(),
                                           on_scheme_request, &shell, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell.context);
    // Secure and CORS-enabled so that the module script and fetch work; never "local", which
    // blocks a crossorigin module.
    webkit_security_manager_register_uri_scheme_as_secure(security, "veltrow");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "veltrow");
    if (shell.config.automation) {
        webkit_web_context_set_automation_allowed(shell.context, TRUE);
        g_signal_connect(shell.context, "automation-started", G_CALLBACK(on_automation_started),
                         &shell);
    }

    shell.content = webkit_user_content_manager_new();
    add_user_script(shell.content, detail::bridge_script(shell.config.transport));
    add_user_script(shell.content, detail::click_interception_script());
    g_signal_connect(shell.content, "script-message-with-reply-received::veltrow",
                     G_CALLBACK(on_script_message), &shell);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        shell.content, detail::message_handler_name, nullptr);

    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-javascript", TRUE, "enable-developer-extras", FALSE,
        "javascript-can-open-windows-automatically", FALSE, nullptr);

    shell.web_view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.context, "user-content-manager",
                     shell.content, "settings", settings, "is-controlled-by-automation",
                     shell.config.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_signal_connect(shell.web_view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
    g_signal_connect(shell.web_view, "create", G_CALLBACK(on_create), &shell);
    g_signal_connect(shell.web_view, "permission-request", G_CALLBACK(on_permission_request),
                     &shell);
    g_signal_connect(shell.web_view, "close", G_CALLBACK(on_web_view_close), &shell);
    if (g_getenv("VELTROW_REPORT_LOAD") != nullptr) {
        g_signal_connect(shell.web_view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    }

    const WindowDescription& description = shell.config.window;
    shell.window = gtk_application_window_new(application);
    GtkWindow* window = GTK_WINDOW(shell.window);
    gtk_window_set_title(window, description.title.c_str());
    gtk_window_set_default_size(window, description.width, description.height);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window, TRUE);
    // The minimum applies to the inner area, so it is the web view's own size request.
    gtk_widget_set_size_request(GTK_WIDGET(shell.web_view), description.min_width,
                                description.min_height);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell.web_view));
    g_signal_connect(shell.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         Shell& shell = *static_cast<Shell*>(data);
                         shell.window = nullptr;
                         shell.web_view = nullptr;
                     }),
                     &shell);

    webkit_web_view_load_uri(shell.web_view, std::string(app_root).c_str());
    gtk_widget_show_all(shell.window);
    gtk_widget_grab_focus(GTK_WIDGET(shell.web_view));
}

}  // namespace

int run_shell(ShellConfig config, int argc, char** argv) {
    // The program name becomes the window's WM_CLASS, by which docks find the desktop file and its
    // icon; it must be set before GTK reads it at initialisation, or the executable's file name is
    // taken instead.
    g_set_prgname(config.application_id.c_str());
    // GTK aborts the process when it cannot open a display; find out first and report it.
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr,
                     "veltrow: cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?); the "
                     "window could not be created\n");
        return startup_failure_status;
    }
    if (config.assets == nullptr || config.assets->find("/index.html") == nullptr) {
        std::fprintf(stderr,
                     "veltrow: the generated application context failed during creation: "
                     "the page is missing from this build\n");
        return startup_failure_status;
    }

    auto version = parse_version(config.version);
    if (!version) {
        std::fprintf(stderr,
                     "veltrow: the generated application context failed during creation: %s\n",
                     version.error().c_str());
        return startup_failure_status;
    }

    Shell shell;
    shell.version = version.value();
    shell.config = std::move(config);
    shell.config.router.version = shell.config.version;
    shell.config.router.facilities.open_url = launch_default_for_uri;
    shell.config.router.facilities.reveal_items = reveal_in_file_manager;

    g_set_application_name(shell.config.window.title.c_str());
    gtk_window_set_default_icon_name(shell.config.application_id.c_str());
    shell.application =
        gtk_application_new(shell.config.application_id.c_str(), G_APPLICATION_NON_UNIQUE);
    if (shell.application == nullptr) {
        std::fprintf(stderr, "veltrow: running the application failed: invalid application id\n");
        return startup_failure_status;
    }
    g_signal_connect(shell.application, "activate", G_CALLBACK(on_activate), &shell);
    const int status = g_application_run(G_APPLICATION(shell.application), argc, argv);
    g_object_unref(shell.application);
    if (shell.content != nullptr)
        g_object_unref(shell.content);
    if (shell.context != nullptr)
        g_object_unref(shell.context);
    return status;
}

}  // namespace veltrow
