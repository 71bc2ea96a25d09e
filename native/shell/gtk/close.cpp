// The close: a close request hides the window, asks the page to settle, and ends within the
// close's deadline, with a watchdog for a main loop that is held. What a close does and when it
// ends is the core's close coordinator's (veltrow/window/close_coordinator.h); these functions
// carry its answers out.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stop_token>

#include "shell_state.h"
#include "veltrow/channel/commands.h"
#include "veltrow/window/recovery.h"

namespace veltrow::detail {

namespace {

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
        report(unsaved_changes_report(path));
        if (notify == Notify::desktop && shell.application) {
            send_notice(shell, unsaved_changes_notice(path));
            // The process ends right after: the message must have left before it does.
            GApplication* application = G_APPLICATION(shell.application.get());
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
        // a little before its deadline, so that the page can still say what was not stored. The
        // session reads the same steady clock, in milliseconds.
        shell.config.router.store_session->close_answer_by->store(
            std::chrono::duration_cast<std::chrono::milliseconds>(
                shell.closing.coordinator.saves_answer_by().time_since_epoch())
                .count());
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

}  // namespace

gboolean end_close_after_page_death(gpointer data) noexcept {
    Shell& shell = *static_cast<Shell*>(data);
    shell.closing.end_source = 0;
    finish_close(shell);
    return G_SOURCE_REMOVE;
}

gboolean on_window_delete(GtkWidget*, GdkEvent*, gpointer data) noexcept {
    request_close(*static_cast<Shell*>(data));
    return TRUE;  // the window stays until the close has finished
}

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

void on_web_view_close(WebKitWebView*, gpointer data) noexcept {
    request_close(*static_cast<Shell*>(data));
}

gboolean on_quit_signal(gpointer data) noexcept {
    request_close(*static_cast<Shell*>(data));
    return G_SOURCE_CONTINUE;
}

int finish_run(Shell& shell, int loop_status) {
    int status = loop_status;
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
    if (shell.stalls)
        shell.stalls->report();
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

}  // namespace veltrow::detail
