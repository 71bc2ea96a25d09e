// The window follows the store: the data folder is watched for changes to the database and its
// write-ahead log, whoever makes them. A change is checked on the worker, in turn with the page's
// commands, against the workspace the window last loaded or saved (the core decides whether the
// store really changed); when it did, or when a save was merged with what others stored, the page
// is told and loads the stored workspace again. Nothing runs while nothing changes: the watch is
// the file system's own notice, not a timer.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "shell_state.h"
#include "veltrow/paths.h"
#include "veltrow/store/store.h"

namespace veltrow::detail {

namespace {

// How long a burst of file events (a save writes the log, then the database) is let settle
// before the store is checked.
constexpr guint settle_ms = 30;
// A check that finds the store busy (its writer still finishing, as the sqlite3 shell does when it
// folds its log into the database on exit) is tried again this much later, this many times.
constexpr guint busy_retry_ms = 100;
constexpr int busy_retries = 30;

// A block of its own: every evaluation shares the page's global scope, where a second
// declaration of the same name would fail.
constexpr const char* store_changed_script =
    "{ const bridge = window.veltrowBridge;"
    "  if (bridge && typeof bridge.storeChanged === 'function') bridge.storeChanged(); }";

void tell_page(Shell& shell) {
    if (shell.web_view == nullptr || shell.closing.coordinator.closing())
        return;
    webkit_web_view_evaluate_javascript(shell.web_view, store_changed_script, -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

gboolean check_store(gpointer data) noexcept;

void schedule_check(Shell& shell, guint delay_ms) {
    if (shell.store_check_source == 0)
        shell.store_check_source = g_timeout_add(delay_ms, check_store, &shell);
}

gboolean check_store(gpointer data) noexcept {
    Shell& shell = *static_cast<Shell*>(data);
    shell.store_check_source = 0;
    if (shell.closing.coordinator.closing())
        return G_SOURCE_REMOVE;
    // On the worker, after the commands already queued: a save of this window that caused the
    // event has recorded what it stored by then, and is not taken for someone else's.
    shell.commands->post_to_worker([&shell] {
        auto changed = store_changed_since_seen(shell.config.router.data_directory,
                                                *shell.config.router.store_session);
        const bool busy = !changed;
        const bool told = changed && changed.value();
        shell.commands->post_to_loop([&shell, busy, told] {
            shell.store_check_retries = busy ? shell.store_check_retries + 1 : 0;
            if (told)
                tell_page(shell);
            else if (busy && shell.store_check_retries <= busy_retries)
                schedule_check(shell, busy_retry_ms);
        });
    });
    return G_SOURCE_REMOVE;
}

void on_data_folder_changed(GFileMonitor*, GFile* file, GFile*, GFileMonitorEvent event,
                            gpointer data) noexcept {
    Shell& shell = *static_cast<Shell*>(data);
    if (event == G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED || event == G_FILE_MONITOR_EVENT_UNMOUNTED)
        return;
    GlibPtr<gchar> name(g_file_get_basename(file));
    const std::string database = database_file_name;
    if (name == nullptr || (name.get() != database && name.get() != database + "-wal"))
        return;
    shell.store_check_retries = 0;
    schedule_check(shell, settle_ms);
}

}  // namespace

void follow_store(Shell& shell) {
    // Told on the worker when a save was merged; the page hears of it from the main loop.
    shell.config.router.store_session->merged = [&shell] {
        shell.commands->post_to_loop([&shell] { tell_page(shell); });
    };
    auto folder = shell.config.router.data_directory();
    if (!folder)
        return;  // every command says why; there is nothing to follow
    // The folder is made now, as the first load would: a watch on a missing folder polls for it.
    std::error_code ignored;
    std::filesystem::create_directories(folder.value(), ignored);
    GlibPtr<GFile> directory(g_file_new_for_path(folder.value().c_str()));
    GError* raw = nullptr;
    shell.store_monitor.reset(
        g_file_monitor_directory(directory.get(), G_FILE_MONITOR_WATCH_MOVES, nullptr, &raw));
    GlibPtr<GError> error(raw);
    if (!shell.store_monitor) {
        report(
            std::string("changes made outside this window are not shown until it loads again: ") +
            (error ? error->message : "the data folder cannot be watched"));
        return;
    }
    // Each change to the log is reported, not only the first of a burst.
    g_file_monitor_set_rate_limit(shell.store_monitor.get(), 0);
    g_signal_connect(shell.store_monitor.get(), "changed", G_CALLBACK(on_data_folder_changed),
                     &shell);
}

}  // namespace veltrow::detail
