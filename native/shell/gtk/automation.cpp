// Automation sessions (--automation only): WebKitWebDriver drives the app's own web view.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell_state.h"

namespace veltrow::detail {

namespace {

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) noexcept {
    // Hands over the view the shell already shows instead of creating one, so the driver acts on
    // the running page.
    return static_cast<Shell*>(data)->web_view;
}

}  // namespace

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                           gpointer data) noexcept {
    Shell& shell = *static_cast<Shell*>(data);
    GlibPtr<WebKitApplicationInfo> info(webkit_application_info_new());
    webkit_application_info_set_name(info.get(), shell.config.window.title.c_str());
    webkit_application_info_set_version(info.get(), shell.version.major, shell.version.minor,
                                        shell.version.patch);
    webkit_automation_session_set_application_info(session, info.get());
    // The handler gets the same `Shell` pointer and reads it whenever a view is requested, so the
    // shell must outlive the session's use of this signal.
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}

}  // namespace veltrow::detail
