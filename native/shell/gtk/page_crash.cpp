// A page whose process ended: loaded again, or given up with a message in place of the web view
// when the core says it keeps failing.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include "shell_state.h"

namespace veltrow::detail {

namespace {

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
    const std::string text = page_given_up_message(shell.page_failure_cause);
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    gtk_container_add(GTK_CONTAINER(shell.window), label);
    gtk_widget_show(label);
    return G_SOURCE_REMOVE;
}

}  // namespace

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

}  // namespace veltrow::detail
