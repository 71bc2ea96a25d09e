// GTK 3 + WebKitGTK backend of the shell. It turns GTK and WebKit callbacks into core calls and
// carries out their answers; what is allowed is decided in the core (veltrow/shell_rules.h).
#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "command_bridge.h"
#include "font_stack.h"
#include "glib_ptr.h"
#include "page_loads.h"
#include "page_scripts.h"
#include "stall_watch.h"
#include "veltrow/channel/commands.h"
#include "veltrow/page/page_policy.h"
#include "veltrow/page/start_snapshot.h"
#include "veltrow/shell.h"
#include "veltrow/version.h"
#include "veltrow/window/close_coordinator.h"
#include "veltrow/window/recovery.h"
#include "veltrow/window/shell_rules.h"

namespace veltrow {
namespace {

using detail::GlibPtr;

// Where a close request stands. The coordinator decides; the rest carries its answers out. Main
// loop only, but for the mirror the watchdog reads.
struct Closing {
    CloseCoordinator coordinator;
    // The page confirmed that everything it held was stored, for the watchdog's thread.
    std::atomic<bool> page_confirmed{false};
    guint deadline_source = 0;
    // Ends the loop from the main loop after the page's process died during the close.
    guint end_source = 0;
    GlibPtr<GCancellable> cancellable{g_cancellable_new()};
};

// Everything the callbacks need; lives on run_shell's stack for the whole event loop.
struct Shell {
    Shell() = default;
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;
    // WebKit may keep its own references to these objects after the shell is gone; none of their
    // handlers may reach it then.
    ~Shell() {
        g_cancellable_cancel(closing.cancellable.get());
        for (guint source : signal_sources)
            g_source_remove(source);
        for (guint source : {closing.deadline_source, closing.end_source, page_failure_source}) {
            if (source != 0)
                g_source_remove(source);
        }
        for (gpointer object :
             {static_cast<gpointer>(web_view), static_cast<gpointer>(application.get()),
              static_cast<gpointer>(content.get()), static_cast<gpointer>(context.get())}) {
            if (object != nullptr)
                g_signal_handlers_disconnect_by_data(object, this);
        }
        if (!temporary_rules_folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(temporary_rules_folder, ignored);
        }
    }

    ShellConfig config;
    Version version;
    bool activation_failed = false;
    // Whether the index document was served once: only the first may carry the start snapshot.
    bool snapshot_offered = false;
    // Released in reverse order: the application first, the web context last.
    GlibPtr<WebKitWebContext> context;
    GlibPtr<WebKitUserContentManager> content;
    GlibPtr<GtkApplication> application;
    // Borrowed: GTK owns the window while it is open, and the window owns the web view. Both are
    // cleared when the window is destroyed.
    GtkWidget* window = nullptr;
    WebKitWebView* web_view = nullptr;
    // Loads fontconfig's configuration beside GTK's start-up; joined before the page's font
    // stack is worked out.
    std::jthread font_loader;

    Closing closing;
    // The quit signals' sources, removed with the shell.
    std::vector<guint> signal_sources;
    // The deaths of the page's process, which decide whether it is loaded again. Main loop only.
    PageFailures page_failures;
    // The message that replaces a page given up, and the idle source that puts it up.
    std::string page_failure_cause;
    guint page_failure_source = 0;
    // The local day of the last warning of a failed backup, "" before the first. Main loop only.
    std::string backup_warning_day;
    // Ends the process when a close runs past its deadline with the main loop held.
    std::jthread close_watchdog;
    // Where this run compiled the page's load rules when the cache folder could not take them;
    // removed with the shell.
    std::filesystem::path temporary_rules_folder;
    // The page's commands and their answers. Created before the loop runs, and gone with the
    // shell; the handlers that use it are disconnected first.
    std::optional<detail::CommandBridge> commands;
};

// Runs `body` where GLib has called in. An exception becomes a failure saying what was attempted,
// so that nothing unwinds through GLib's C frames.
template <typename T, typename Body>
Result<T> catching(std::string_view attempt, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& error) {
        return fail(attempt, error.what());
    } catch (...) {
        return fail(attempt, "unknown error");
    }
}

// For callbacks with nobody to answer: the failure goes to standard error.
void report(const std::string& text) noexcept {
    std::fprintf(stderr, "veltrow: %s\n", text.c_str());
}

Result<void> launch_default_for_uri(const std::string& uri) {
    GError* raw = nullptr;
    // GIO's own call reports a missing handler; gtk_show_uri_on_window on GTK 3 claims success.
    const gboolean launched = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw);
    GlibPtr<GError> error(raw);
    if (!launched)
        return Failure{error ? error->message : "Could not open " + uri};
    return {};
}

Result<void> reveal_in_file_manager(const std::vector<std::string>& paths) {
    std::error_code unknown;
    // Left empty when the process has no working directory; the rule then refuses relative paths.
    const std::filesystem::path working_directory = std::filesystem::current_path(unknown);
    for (const std::string& path : paths) {
        auto folder = folder_to_reveal(path, working_directory);
        if (!folder)
            return std::move(folder).failure();
        GError* raw = nullptr;
        GlibPtr<gchar> uri(g_filename_to_uri(folder.value().c_str(), nullptr, &raw));
        GlibPtr<GError> error(raw);
        if (!uri)
            return fail("Could not show the files", error ? error->message : "no file address");
        if (auto launched = launch_default_for_uri(uri.get()); !launched)
            return launched;
    }
    return {};
}

// --- Page requests on veltrow://localhost -------------------------------------------------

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
    // The page shows this workspace until the store answers: a save it makes before then is
    // checked against it, as one after a load is against what was loaded.
    shell.config.router.store_session->last_seen = snapshot->fingerprint;
    std::string nonce = make_policy_nonce();
    auto drawn = index_with_start_snapshot(index, *snapshot, shell.config.assets, nonce);
    if (!drawn)
        return std::nullopt;
    return DrawnDocument{std::move(*drawn), std::move(nonce)};
}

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

// --- Script messages --------------------------------------------------------------------------

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) noexcept {
    Shell& shell = *static_cast<Shell*>(data);
    // The sender is the page the web view shows; the core decides whether it may send.
    const char* page = shell.web_view ? webkit_web_view_get_uri(shell.web_view) : nullptr;
    shell.commands->receive(message, reply,
                            page ? std::optional<std::string_view>(page) : std::nullopt);
    return TRUE;
}

// --- Web view policy --------------------------------------------------------------------------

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

// With VELTROW_REPORT_LOAD set, the benchmarks learn when the page has loaded, and when the
// workspace has been drawn, from one line each on standard output.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) noexcept {
    if (event == WEBKIT_LOAD_FINISHED) {
        std::fputs("veltrow: page loaded\n", stdout);
        std::fflush(stdout);
    }
}

// What the page's security policy refused, one line each on standard error: a load from
// anywhere but the app's origin, or an inline script or style without the document's nonce.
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

// A page that goes away may leave the first parts of a command behind; they must not become the
// start of the new page's first command.
void on_page_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
    if (event == WEBKIT_LOAD_STARTED)
        static_cast<Shell*>(data)->commands->page_gone();
}

// --- Closing ----------------------------------------------------------------------------------
//
// What a close does and when it ends is the coordinator's (veltrow/close_coordinator.h); these
// functions carry its answers out.

// The line a close leaves when something may have been lost.
void report_close(const CloseState& state) noexcept {
    try {
        if (auto line = close_report(state))
            report(*line);
    } catch (...) {
        // Out of memory while saying so: the status still tells.
    }
    std::fflush(stderr);
}

// Ends the close: the window goes and the event loop stops.
void finish_close(Shell& shell) {
    if (shell.closing.deadline_source != 0) {
        g_source_remove(shell.closing.deadline_source);
        shell.closing.deadline_source = 0;
    }
    g_cancellable_cancel(shell.closing.cancellable.get());
    if (shell.window != nullptr)
        gtk_widget_destroy(shell.window);
    if (shell.application)
        g_application_quit(G_APPLICATION(shell.application.get()));
}

void carry_out(Shell& shell, const CloseAction& action);

// How long before the close's deadline a save that keeps finding the store locked gives up.
constexpr std::chrono::milliseconds close_answer_margin{300};

enum class Notify { desktop, standard_error_only };

// Keeps the workspace of the last save, when it failed, in a recovery file in the data directory,
// and says where: on standard error, and on the desktop, since a window that has gone is where
// nobody looks for a message. May run on the watchdog's thread with `standard_error_only`.
void keep_unsaved_workspace(Shell& shell, Notify notify) noexcept {
    try {
        const std::optional<std::string> unsaved = shell.commands->unsaved();
        if (!unsaved)
            return;
        auto workspace = workspace_of_save(*unsaved);
        if (!workspace) {
            report("the changes that could not be saved are lost: " + workspace.error());
            return;
        }
        auto kept = keep_recovery(shell.config.router.data_directory, workspace.value(),
                                  shell.config.router.store_session->now());
        if (!kept) {
            report("the changes that could not be saved are lost: " + kept.error());
            return;
        }
        const std::string path = kept.value().string();
        report("the changes that could not be saved are kept in " + path +
               "; bring them back with veltrow --import " + path);
        if (notify == Notify::desktop && shell.application) {
            GlibPtr<GNotification> notification(
                g_notification_new("Your last changes were not saved"));
            const std::string body =
                "Veltrow kept them in " + path + ". Bring them back with: veltrow --import " + path;
            g_notification_set_body(notification.get(), body.c_str());
            GApplication* application = G_APPLICATION(shell.application.get());
            g_application_send_notification(application, "changes-not-saved", notification.get());
            // The process ends right after: the message must have left before it does.
            if (GDBusConnection* bus = g_application_get_dbus_connection(application))
                g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        }
    } catch (...) {
        report("the changes that could not be saved could not be kept");
    }
    std::fflush(stderr);
}

gboolean on_close_deadline(gpointer data) noexcept {
    Shell& shell = *static_cast<Shell*>(data);
    shell.closing.deadline_source = 0;
    carry_out(shell, shell.closing.coordinator.deadline_passed());
    return G_SOURCE_REMOVE;
}

gboolean end_close_after_page_death(gpointer data) noexcept {
    Shell& shell = *static_cast<Shell*>(data);
    shell.closing.end_source = 0;
    finish_close(shell);
    return G_SOURCE_REMOVE;
}

void on_page_settled(GObject* view, GAsyncResult* result, gpointer data) noexcept {
    GError* raw = nullptr;
    GlibPtr<JSCValue> value(
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &raw));
    GlibPtr<GError> error(raw);
    // A cancelled call belongs to a close that has already ended.
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return;
    Shell& shell = *static_cast<Shell*>(data);
    PageAnswer answer = PageAnswer::stored;
    if (error) {
        report(std::string("the page could not send its last changes: ") + error->message);
        answer = PageAnswer::no_answer;
    } else if (jsc_value_is_boolean(value.get()) && !jsc_value_to_boolean(value.get())) {
        answer = PageAnswer::unsaved;
    }
    shell.closing.page_confirmed = answer == PageAnswer::stored;
    carry_out(shell, shell.closing.coordinator.page_answered(answer));
}

// The page's bridge sends what the page still holds and answers, once every command it sent has
// been answered, whether all of it was stored.
constexpr const char* settle_page_script =
    "const bridge = window.veltrowBridge;"
    "if (bridge && typeof bridge.settleBeforeClose === 'function') "
    "return (await bridge.settleBeforeClose()) !== false;"
    "return true;";

// The deadline's timer needs the main loop, and WebKit can hold the main loop while it waits on a
// web process that stopped answering. The watchdog ends the process without it, a little after the
// deadline, unless the close has finished by then.
void start_watchdog(Shell& shell) {
    shell.close_watchdog = std::jthread([&shell,
                                         deadline = shell.closing.coordinator.watchdog_deadline()](
                                            const std::stop_token& stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        wake.wait_until(lock, stop, deadline, [] { return false; });
        if (stop.stop_requested())
            return;
        const CloseState state{true,
                               shell.closing.page_confirmed.load(),
                               {static_cast<std::size_t>(shell.commands->saves_waiting()), false}};
        report_close(state);
        // The main loop is held: standard error alone tells where the workspace went.
        keep_unsaved_workspace(shell, Notify::standard_error_only);
        std::fflush(stdout);
        std::_Exit(close_exit_status(state));
    });
}

void carry_out(Shell& shell, const CloseAction& action) {
    if (action.hide_window && shell.window != nullptr) {
        // Closing feels instant: the window is gone from the screen before any waiting starts. A
        // hidden page draws no frames, so nothing it sends waits for one.
        gtk_widget_hide(shell.window);
    }
    if (action.ask_page && shell.web_view != nullptr) {
        webkit_web_view_call_async_javascript_function(
            shell.web_view, settle_page_script, -1, nullptr, nullptr, nullptr,
            shell.closing.cancellable.get(), on_page_settled, &shell);
    }
    if (action.start_deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            shell.closing.coordinator.deadline() - std::chrono::steady_clock::now());
        shell.closing.deadline_source = g_timeout_add(
            static_cast<guint>(std::max<std::int64_t>(left.count(), 0)), on_close_deadline, &shell);
        start_watchdog(shell);
        // Saves that find the store locked are tried again while the close lasts, and answer
        // a little before its deadline, so that the page can still say what was not stored.
        shell.config.router.store_session->close_answer_by->store(
            steady_milliseconds() + (left - close_answer_margin).count());
    }
    if (action.stop_deadline) {
        if (shell.closing.deadline_source != 0) {
            g_source_remove(shell.closing.deadline_source);
            shell.closing.deadline_source = 0;
        }
        if (shell.close_watchdog.joinable()) {
            shell.close_watchdog.request_stop();
            shell.close_watchdog.join();
        }
        shell.config.router.store_session->close_answer_by->store(0);
    }
    if (action.show_window && shell.window != nullptr) {
        gtk_widget_show(shell.window);
        gtk_window_present(GTK_WINDOW(shell.window));
    }
    if (action.end_loop)
        finish_close(shell);
    if (action.end_now) {
        // Asked twice: what the worker has not stored by now is left, and said so.
        const CloseState state = shell.closing.coordinator.state(
            {static_cast<std::size_t>(shell.commands->saves_waiting()), false});
        report_close(state);
        keep_unsaved_workspace(shell, Notify::desktop);
        std::fflush(stdout);
        std::_Exit(close_exit_status(state));
    }
}

void request_close(Shell& shell) {
    const bool has_page = shell.window != nullptr && shell.web_view != nullptr;
    carry_out(shell,
              shell.closing.coordinator.requested(std::chrono::steady_clock::now(), has_page));
}

gboolean on_window_delete(GtkWidget*, GdkEvent*, gpointer data) noexcept {
    request_close(*static_cast<Shell*>(data));
    return TRUE;  // the window stays until the close has finished
}

// Every event of the display passes here before GTK dispatches it. A close request for the window
// is taken at this point: GTK drops a window's delete event while a grab is held in its window
// group, and a close must count whatever the pointer or the page is doing at that moment. Every
// other event goes on to GTK as before.
void on_display_event(GdkEvent* event, gpointer data) noexcept {
    Shell& shell = *static_cast<Shell*>(data);
    if (event->type == GDK_DELETE && shell.window != nullptr &&
        event->any.window == gtk_widget_get_window(shell.window)) {
        request_close(shell);
        return;
    }
    gtk_main_do_event(event);
}

void pass_to_gtk(GdkEvent* event, gpointer) noexcept {
    gtk_main_do_event(event);
}

// The page asked to close (window.close(), or an automation session that ends).
void on_web_view_close(WebKitWebView*, gpointer data) noexcept {
    request_close(*static_cast<Shell*>(data));
}

// SIGTERM, SIGINT and SIGHUP, as a session sends them when it ends, close the window the same
// way; a second one during the close ends the process at once.
gboolean on_quit_signal(gpointer data) noexcept {
    request_close(*static_cast<Shell*>(data));
    return G_SOURCE_CONTINUE;
}

// --- A backup that failed -----------------------------------------------------------------------

// "YYYY-MM-DD" of the local calendar day.
std::string local_day(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[16];
    return {text, std::strftime(text, sizeof text, "%Y-%m-%d", &local)};
}

// Whether the person was told of a failed backup today, by this run or another: the day of the
// last warning is kept in the cache folder. Records today when not.
bool warned_today(Shell& shell, const std::string& today) {
    if (shell.backup_warning_day == today)
        return true;
    shell.backup_warning_day = today;
    auto cache = shell.config.cache_directory();
    if (!cache)
        return false;
    const std::filesystem::path marker = cache.value() / "backup-warning-day";
    std::string last;
    std::ifstream(marker) >> last;
    if (last == today)
        return true;
    std::error_code ignored;
    std::filesystem::create_directories(cache.value(), ignored);
    // Not being able to keep the day only means the person may hear of it once more.
    std::ofstream(marker, std::ios::trunc) << today << "\n";
    return false;
}

// A daily backup that fails goes to standard error, which nobody reads when Veltrow was started
// from the desktop; the person is also told on the desktop, at most once a day.
void notify_backup_failure(Shell& shell, const std::string& cause) {
    if (!shell.application || warned_today(shell, local_day(std::time(nullptr))))
        return;
    GlibPtr<GNotification> notification(g_notification_new("Today's backup was not written"));
    const std::string body = "Veltrow could not write today's backup: " + cause;
    g_notification_set_body(notification.get(), body.c_str());
    g_application_send_notification(G_APPLICATION(shell.application.get()), "backup-failed",
                                    notification.get());
}

// --- A page whose process ended -----------------------------------------------------------------

const char* termination_cause(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "it crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "it ran out of memory";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return "it was ended";
    }
    return "it ended";
}

// Puts a plain message in place of the web view, which goes with everything it held. Runs from
// the main loop, not from the web view's own signal: the view is still in use while it emits.
gboolean show_page_failure(gpointer data) noexcept {
    Shell& shell = *static_cast<Shell*>(data);
    shell.page_failure_source = 0;
    if (shell.window == nullptr || shell.web_view == nullptr)
        return G_SOURCE_REMOVE;
    GtkWidget* view = GTK_WIDGET(shell.web_view);
    shell.web_view = nullptr;
    shell.commands->stop_answering();
    gtk_container_remove(GTK_CONTAINER(shell.window), view);
    const std::string text =
        "Veltrow's page stopped working three times within a minute (" + shell.page_failure_cause +
        "), so it is not loaded again.\n\nEvery change that reached the store is kept. Close "
        "this window and start Veltrow again.";
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    gtk_container_add(GTK_CONTAINER(shell.window), label);
    gtk_widget_show(label);
    return G_SOURCE_REMOVE;
}

// The page's process ended (a crash, the out-of-memory killer, a kill). The page is loaded
// again, and loads the stored workspace, which holds every save that reached this side; a page
// that keeps failing is given up with a message instead.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) noexcept {
    Shell& shell = *static_cast<Shell*>(data);
    const std::string cause = termination_cause(reason);
    // Parts of an argument from the page that is gone must not start the next page's command.
    shell.commands->page_gone();
    if (shell.closing.coordinator.closing()) {
        report("the page's process ended while the window closed (" + cause + ")");
        // The view is still in use while it emits this signal: it goes from the main loop.
        if (shell.closing.coordinator.page_died().end_loop && shell.closing.end_source == 0)
            shell.closing.end_source = g_idle_add(end_close_after_page_death, &shell);
        return;
    }
    if (shell.page_failures.record(std::chrono::steady_clock::now()) ==
        PageFailureVerdict::give_up) {
        report("the page's process ended (" + cause + "), the third time within a minute; " +
               "it is not loaded again");
        shell.page_failure_cause = cause;
        if (shell.page_failure_source == 0)
            shell.page_failure_source = g_idle_add(show_page_failure, &shell);
        return;
    }
    report("the page's process ended (" + cause + "); loading the page again");
    webkit_web_view_load_uri(view, std::string(app_page_url).c_str());
}

void on_window_destroy(GtkWidget*, gpointer data) noexcept {
    Shell& shell = *static_cast<Shell*>(data);
    gdk_event_handler_set(pass_to_gtk, nullptr, nullptr);
    shell.window = nullptr;
    shell.web_view = nullptr;
    shell.commands->stop_answering();
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) noexcept {
    return static_cast<Shell*>(data)->web_view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                           gpointer data) noexcept {
    Shell& shell = *static_cast<Shell*>(data);
    GlibPtr<WebKitApplicationInfo> info(webkit_application_info_new());
    webkit_application_info_set_name(info.get(), shell.config.window.title.c_str());
    webkit_application_info_set_version(info.get(), shell.version.major, shell.version.minor,
                                        shell.version.patch);
    webkit_automation_session_set_application_info(session, info.get());
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}

// --- Window -----------------------------------------------------------------------------------

// The web view's storage and cache, in the folders the shell's lookups give.
GlibPtr<WebKitWebsiteDataManager> make_data_manager(const ShellConfig& config) {
    auto data = config.router.data_directory();
    auto cache = config.cache_directory();
    // Without a home there is nowhere to keep browser storage; the page still runs and every
    // command reports the missing data directory.
    if (!data || !cache)
        return GlibPtr<WebKitWebsiteDataManager>(webkit_website_data_manager_new_ephemeral());
    const std::string data_dir = web_view_data_directory(data.value()).string();
    const std::string cache_dir = cache.value().string();
    return GlibPtr<WebKitWebsiteDataManager>(WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir.c_str(),
                     "base-cache-directory", cache_dir.c_str(), nullptr)));
}

void add_user_script(WebKitUserContentManager* content, const std::string& source) {
    const std::string page_pattern = std::string(app_page_url) + "*";
    const char* const allow[] = {page_pattern.c_str(), nullptr};
    GlibPtr<WebKitUserScript> script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
    webkit_user_content_manager_add_script(content, script.get());
}

void add_user_style(WebKitUserContentManager* content, const std::string& source) {
    const std::string page_pattern = std::string(app_page_url) + "*";
    const char* const allow[] = {page_pattern.c_str(), nullptr};
    GlibPtr<WebKitUserStyleSheet> sheet(
        webkit_user_style_sheet_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                    WEBKIT_USER_STYLE_LEVEL_AUTHOR, allow, nullptr));
    webkit_user_content_manager_add_style_sheet(content, sheet.get());
}

// Gives the page its font stack as this system can draw it (see font_stack.h).
void apply_font_stack(WebKitUserContentManager* content) {
    gchar* font_name = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-font-name", &font_name, nullptr);
    const GlibPtr<gchar> owned(font_name);
    webkit_user_content_manager_remove_all_style_sheets(content);
    const std::string fonts = detail::font_stack_style(font_name != nullptr ? font_name : "");
    if (!fonts.empty())
        add_user_style(content, fonts);
}

void on_interface_font_changed(GObject*, GParamSpec*, gpointer data) noexcept {
    auto applied = catching<void>("Could not follow the interface font", [&]() -> Result<void> {
        apply_font_stack(static_cast<WebKitUserContentManager*>(data));
        return {};
    });
    if (!applied)
        report(applied.error());
}

// The web context: where the web view keeps its data, the app's scheme and its security rules,
// the sandbox, and automation when asked for.
void create_web_context(Shell& shell) {
    GlibPtr<WebKitWebsiteDataManager> manager = make_data_manager(shell.config);
    shell.context.reset(WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(), nullptr)));
    WebKitWebContext* context = shell.context.get();
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    // One local page whose assets are in the executable: nothing is worth caching for later.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    const std::string scheme(app_scheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, &shell,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Secure and CORS-enabled so that the module script and fetch work; never "local", which
    // blocks a crossorigin module.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    if (shell.config.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &shell);
    }
}

// The content manager: the scripts that run before the page's own, the page's font stack as this
// system can draw it, and the bridge's message handler.
void create_content_manager(Shell& shell) {
    if (shell.font_loader.joinable())
        shell.font_loader.join();
    shell.content.reset(webkit_user_content_manager_new());
    WebKitUserContentManager* content = shell.content.get();
    apply_font_stack(content);
    // The web view follows a change of the interface font, and so must the stack.
    g_signal_connect_object(gtk_settings_get_default(), "notify::gtk-font-name",
                            G_CALLBACK(on_interface_font_changed), content, G_CONNECT_DEFAULT);
    add_user_script(content, detail::bridge_script());
    add_user_script(content, link_click_script());
    add_user_script(content, policy_report_script(detail::policy_handler_name));
    const std::string policy =
        std::string("script-message-received::") + detail::policy_handler_name;
    g_signal_connect(content, policy.c_str(), G_CALLBACK(on_policy_report), nullptr);
    webkit_user_content_manager_register_script_message_handler(content,
                                                                detail::policy_handler_name);
    const std::string signal =
        std::string("script-message-with-reply-received::") + detail::message_handler_name;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), &shell);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, detail::message_handler_name, nullptr);
    if (g_getenv("VELTROW_REPORT_LOAD") != nullptr) {
        add_user_script(content, detail::workspace_shown_script());
        const std::string report =
            std::string("script-message-received::") + detail::report_handler_name;
        g_signal_connect(content, report.c_str(), G_CALLBACK(on_workspace_shown), nullptr);
        webkit_user_content_manager_register_script_message_handler(content,
                                                                    detail::report_handler_name);
    }
}

// The web view and the policies it asks the shell for.
void create_web_view(Shell& shell) {
    // The page is one local document of plain controls. Painting it on the CPU, without the
    // GL compositor, costs less memory than compositing it, and on a machine without a GPU (where
    // GL is a software rasteriser that compiles every shader on first use) it is drawn seconds
    // sooner. The page never uses WebGL, audio, video, camera or WebRTC, and never navigates
    // back, so those features and the back-forward cache are off.
    GlibPtr<WebKitSettings> settings(webkit_settings_new_with_settings(
        "enable-javascript", TRUE, "enable-developer-extras", FALSE,
        "javascript-can-open-windows-automatically", FALSE, "hardware-acceleration-policy",
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, "enable-page-cache", FALSE, "enable-webgl",
        FALSE, "enable-webaudio", FALSE, "enable-media", FALSE, "enable-media-stream", FALSE,
        "enable-mediasource", FALSE, "enable-encrypted-media", FALSE, "enable-webrtc", FALSE,
        "enable-media-capabilities", FALSE, nullptr));
    // The view starts with a floating reference, which the window takes when it adds the view.
    shell.web_view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", shell.context.get(), "user-content-manager",
        shell.content.get(), "settings", settings.get(), "is-controlled-by-automation",
        shell.config.automation ? TRUE : FALSE, nullptr));
    g_signal_connect(shell.web_view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
    g_signal_connect(shell.web_view, "create", G_CALLBACK(on_create), &shell);
    g_signal_connect(shell.web_view, "permission-request", G_CALLBACK(on_permission_request),
                     &shell);
    g_signal_connect(shell.web_view, "close", G_CALLBACK(on_web_view_close), &shell);
    g_signal_connect(shell.web_view, "web-process-terminated",
                     G_CALLBACK(on_web_process_terminated), &shell);
    g_signal_connect(shell.web_view, "load-changed", G_CALLBACK(on_page_load), &shell);
    if (g_getenv("VELTROW_REPORT_LOAD") != nullptr) {
        g_signal_connect(shell.web_view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    }
}

// The window around the web view, as the description gives it.
void create_window(Shell& shell, GtkApplication* application) {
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
    g_signal_connect(shell.window, "destroy", G_CALLBACK(on_window_destroy), &shell);
    // A delete event that GTK raises itself (gtk_window_close) arrives as the signal.
    g_signal_connect(shell.window, "delete-event", G_CALLBACK(on_window_delete), &shell);
    gdk_event_handler_set(on_display_event, &shell, nullptr);
}

// Loads the page once the engine refuses every load from outside the app's origin, so that not
// even the first document can reach the network. The compiled rules are kept in the cache folder;
// where that cannot be written, in a private temporary folder for this run. Should both fail, the
// page still loads under its security policy alone, and the reason goes to standard error.
void load_page(Shell& shell) {
    if (shell.web_view != nullptr)
        webkit_web_view_load_uri(shell.web_view, std::string(app_page_url).c_str());
}

void install_rules_in_temporary_folder(Shell& shell, const std::string& first_failure) {
    GError* raw = nullptr;
    GlibPtr<gchar> folder(g_dir_make_tmp("veltrow-page-rules-XXXXXX", &raw));
    GlibPtr<GError> error(raw);
    if (!folder) {
        report(first_failure + "; the page loads under its security policy alone");
        load_page(shell);
        return;
    }
    shell.temporary_rules_folder = folder.get();
    detail::install_page_load_rules(
        shell.content.get(), shell.temporary_rules_folder, [&shell](const Result<void>& installed) {
            if (!installed)
                report(installed.error() + "; the page loads under its security policy alone");
            load_page(shell);
        });
}

void load_page_behind_rules(Shell& shell) {
    auto cache = shell.config.cache_directory();
    if (!cache) {
        install_rules_in_temporary_folder(shell, cache.error());
        return;
    }
    detail::install_page_load_rules(
        shell.content.get(), cache.value() / "page-rules", [&shell](const Result<void>& installed) {
            if (installed) {
                load_page(shell);
            } else {
                install_rules_in_temporary_folder(shell, installed.error());
            }
        });
}

// The window's own icon, and the one every later window (a file chooser) takes.
gboolean set_window_icon(gpointer data) noexcept {
    const Shell& shell = *static_cast<const Shell*>(data);
    const char* name = shell.config.application_id.c_str();
    gtk_window_set_default_icon_name(name);
    if (shell.window != nullptr)
        gtk_window_set_icon_name(GTK_WINDOW(shell.window), name);
    return G_SOURCE_REMOVE;
}

void on_activate(GtkApplication* application, gpointer data) noexcept {
    Shell& shell = *static_cast<Shell*>(data);
    if (shell.window != nullptr) {
        gtk_window_present(GTK_WINDOW(shell.window));
        return;
    }
    auto opened = catching<void>("the window could not be created", [&]() -> Result<void> {
        create_web_context(shell);
        create_content_manager(shell);
        // The rules are read (or compiled) on the engine's own threads while the window is made;
        // the page loads once they are in place, in a later turn of the main loop.
        load_page_behind_rules(shell);
        create_web_view(shell);
        create_window(shell, application);
        return {};
    });
    if (!opened) {
        report(opened.error());
        shell.activation_failed = true;
        g_application_quit(G_APPLICATION(application));
        return;
    }
    gtk_widget_show_all(shell.window);
    gtk_widget_grab_focus(GTK_WIDGET(shell.web_view));
    // The window's icon is looked up in the icon theme, which GTK reads in full at its first use:
    // set before the window was shown, it held the window's mapping back by 15-30 ms. It is set
    // at the loop's first idle moment instead, after the window has been mapped and while the
    // page's process is still loading the page.
    g_idle_add_full(G_PRIORITY_LOW, set_window_icon, &shell, nullptr);
}

}  // namespace

int run_shell(ShellConfig config, int argc, char** argv) {
    // The page is painted on the CPU (see create_web_view), so the engine's DMA-BUF renderer has
    // no GPU buffers to hand from the page's process to the window. Setting it up loads and starts
    // the GL driver at every start: on a machine without a GPU the page began loading some 150 ms
    // later for it, and the workspace was drawn 40-60 ms later. The shared-memory path used
    // instead shows the same pixels. A value set in the environment stays. Set before any thread
    // starts, as the environment is not safe to change while another thread may read it.
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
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
    // The window needs the page's font stack before it loads the page, and the stack needs
    // fontconfig, whose first use costs several milliseconds: it loads while the application
    // starts. Not before GTK has started: GTK changes the environment as it starts (it takes
    // DESKTOP_STARTUP_ID out), and fontconfig reads it, which two threads may not do at once.
    std::jthread font_loader(detail::load_font_configuration);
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
    shell.font_loader = std::move(font_loader);
    shell.version = version.value();
    shell.config = std::move(config);
    shell.config.router.version = shell.config.version;
    shell.config.router.cache_directory = shell.config.cache_directory;
    shell.config.router.page_build = page_build(shell.config.version, *shell.config.assets);
    shell.config.router.facilities.open_url = launch_default_for_uri;
    shell.config.router.facilities.reveal_items = reveal_in_file_manager;

    g_set_application_name(shell.config.window.title.c_str());
    shell.application.reset(
        gtk_application_new(shell.config.application_id.c_str(), G_APPLICATION_NON_UNIQUE));
    if (!shell.application) {
        std::fprintf(stderr, "veltrow: running the application failed: invalid application id\n");
        return startup_failure_status;
    }
    g_signal_connect(shell.application.get(), "activate", G_CALLBACK(on_activate), &shell);
    std::optional<detail::StallWatch> stalls;
    if (g_getenv("VELTROW_REPORT_STALLS") != nullptr)
        stalls.emplace().start();
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        shell.signal_sources.push_back(g_unix_signal_add(signal, on_quit_signal, &shell));
    shell.commands.emplace(shell.config.router);
    // Told on the worker; the desktop is told from the main loop.
    shell.config.router.store_session->backup_failed = [&shell](const std::string& cause) {
        shell.commands->post_to_loop([&shell, cause] { notify_backup_failure(shell, cause); });
    };
    int status = g_application_run(G_APPLICATION(shell.application.get()), argc, argv);
    // The loop has ended and the window is gone. The worker hands nothing more back, but it
    // stores every command still queued within the close's deadline.
    const auto deadline = shell.closing.coordinator.closing()
                              ? shell.closing.coordinator.deadline()
                              : std::chrono::steady_clock::now() + close_bound;
    const SerialWorker::Unfinished unfinished = shell.commands->finish(deadline);
    if (shell.close_watchdog.joinable()) {
        shell.close_watchdog.request_stop();
        shell.close_watchdog.join();
    }
    if (stalls)
        stalls->report();
    const CloseState state =
        shell.closing.coordinator.state({unfinished.dropped, unfinished.running});
    report_close(state);
    if (close_exit_status(state) != 0)
        keep_unsaved_workspace(shell, Notify::desktop);
    if (shell.activation_failed)
        status = startup_failure_status;
    else if (status == 0)
        status = close_exit_status(state);
    if (unfinished.running) {
        // The running command is left as it is: a save is one transaction, which SQLite commits
        // whole or not at all, however the process ends.
        std::fflush(stdout);
        std::_Exit(status);
    }
    return status;
}

}  // namespace veltrow
