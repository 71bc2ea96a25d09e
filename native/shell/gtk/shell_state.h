// What every part of the GTK backend shares: the shell's state, which lives on run_shell's stack
// for the whole event loop, and the callbacks one part connects for another. The backend turns
// GTK and WebKit callbacks into core calls and carries out their answers; what is allowed, when a
// close ends and what the person is shown are decided in the core.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "command_bridge.h"
#include "glib_ptr.h"
#include "stall_watch.h"
#include "veltrow/result.h"
#include "veltrow/shell.h"
#include "veltrow/version.h"
#include "veltrow/window/close_coordinator.h"
#include "veltrow/window/notices.h"
#include "veltrow/window/shell_rules.h"

namespace veltrow::detail {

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
        if (store_monitor)
            g_file_monitor_cancel(store_monitor.get());
        for (guint source : {closing.deadline_source, closing.end_source, page_failure_source,
                             store_check_source}) {
            if (source != 0)
                g_source_remove(source);
        }
        for (gpointer object :
             {static_cast<gpointer>(web_view), static_cast<gpointer>(application.get()),
              static_cast<gpointer>(content.get()), static_cast<gpointer>(context.get()),
              static_cast<gpointer>(store_monitor.get())}) {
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
    // The watch on the data folder, and the check a change to the store schedules (see
    // store_watch.cpp). Main loop only.
    GlibPtr<GFileMonitor> store_monitor;
    guint store_check_source = 0;
    int store_check_retries = 0;  // checks in a row that found the store busy
    // With VELTROW_REPORT_STALLS set: the main loop's longest stalls, reported as the run ends.
    std::optional<StallWatch> stalls;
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
void report(const std::string& text) noexcept;

// Shows `notice` on the desktop, when the application is running.
void send_notice(Shell& shell, const DesktopNotice& notice);

// Requests from the page (page_requests.cpp): its documents, its messages, where it may go.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) noexcept;

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) noexcept;

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) noexcept;

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) noexcept;

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) noexcept;

// With VELTROW_REPORT_LOAD set, the benchmarks learn when the page has loaded, and when the
// workspace has been drawn, from one line each on standard output.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) noexcept;

// What the page's security policy refused, one line each on standard error: a load from
// anywhere but the app's origin, or an inline script or style without the document's nonce.
void on_policy_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) noexcept;

void on_workspace_shown(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) noexcept;

// A page that goes away may leave the first parts of a command behind; they must not become the
// start of the new page's first command.
void on_page_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept;

// The close (close.cpp): hide, settle with the page, the deadline and its watchdog.
gboolean end_close_after_page_death(gpointer data) noexcept;

gboolean on_window_delete(GtkWidget*, GdkEvent*, gpointer data) noexcept;

// Every event of the display passes here before GTK dispatches it. A close request for the window
// is taken at this point: GTK drops a window's delete event while a grab is held in its window
// group, and a close must count whatever the pointer or the page is doing at that moment. Every
// other event goes on to GTK as before.
void on_display_event(GdkEvent* event, gpointer data) noexcept;

void pass_to_gtk(GdkEvent* event, gpointer) noexcept;

// The page asked to close (window.close(), or an automation session that ends).
void on_web_view_close(WebKitWebView*, gpointer data) noexcept;

// SIGTERM, SIGINT and SIGHUP, as a session sends them when it ends, close the window the same
// way; a second one during the close ends the process at once.
gboolean on_quit_signal(gpointer data) noexcept;

// Everything a close leaves to do once the event loop has ended: the worker stores what is still
// queued within the close's deadline, the report and the recovery file, and the exit status.
int finish_run(Shell& shell, int loop_status);

// A page whose process ended (page_crash.cpp).
// The page's process ended (a crash, the out-of-memory killer, a kill). The page is loaded
// again, and loads the stored workspace, which holds every save that reached this side; a page
// that keeps failing is given up with a message instead.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) noexcept;

// Automation sessions of the app tests (automation.cpp).
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                           gpointer data) noexcept;

// The window follows the store (store_watch.cpp): starts watching the data folder, and has the
// page told when a save was merged with what others stored.
void follow_store(Shell& shell);

}  // namespace veltrow::detail
