// GTK 3 + WebKitGTK backend of the shell: the web context, the content manager, the web view and
// the window around it, the desktop hand-offs (links, files, notifications), and the run of the
// event loop. The other parts are beside it (shell_state.h lists them).
#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "command_bridge.h"
#include "font_stack.h"
#include "glib_ptr.h"
#include "page_loads.h"
#include "page_scripts.h"
#include "shell_state.h"
#include "stall_watch.h"
#include "veltrow/channel/commands.h"
#include "veltrow/page/page_policy.h"
#include "veltrow/page/start_snapshot.h"
#include "veltrow/shell.h"
#include "veltrow/version.h"
#include "veltrow/window/notices.h"
#include "veltrow/window/shell_rules.h"

namespace veltrow::detail {

namespace {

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

// A daily backup that fails goes to standard error, which nobody reads when Veltrow was started
// from the desktop; the person is also told on the desktop, at most once a day.
void notify_backup_failure(Shell& shell, const std::string& cause) {
    if (!shell.application)
        return;
    auto cache = shell.config.cache_directory();
    const auto folder = cache ? std::optional(cache.value()) : std::nullopt;
    if (!first_backup_warning_today(folder, local_day(std::time(nullptr)),
                                    shell.backup_warning_day))
        return;
    send_notice(shell, backup_failure_notice(cause));
}

void on_window_destroy(GtkWidget*, gpointer data) noexcept {
    Shell& shell = *static_cast<Shell*>(data);
    gdk_event_handler_set(pass_to_gtk, nullptr, nullptr);
    shell.window = nullptr;
    shell.web_view = nullptr;
    shell.commands->stop_answering();
}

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

void send_notice(Shell& shell, const DesktopNotice& notice) {
    if (!shell.application)
        return;
    GlibPtr<GNotification> notification(g_notification_new(notice.title.c_str()));
    g_notification_set_body(notification.get(), notice.body.c_str());
    g_application_send_notification(G_APPLICATION(shell.application.get()), notice.id.c_str(),
                                    notification.get());
}

void report(const std::string& text) noexcept {
    std::fprintf(stderr, "veltrow: %s\n", text.c_str());
}

}  // namespace veltrow::detail

namespace veltrow {

using namespace detail;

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
    if (g_getenv("VELTROW_REPORT_STALLS") != nullptr)
        shell.stalls.emplace().start();
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        shell.signal_sources.push_back(g_unix_signal_add(signal, on_quit_signal, &shell));
    shell.commands.emplace(shell.config.router);
    // Told on the worker; the desktop is told from the main loop.
    shell.config.router.store_session->backup_failed = [&shell](const std::string& cause) {
        shell.commands->post_to_loop([&shell, cause] { notify_backup_failure(shell, cause); });
    };
    follow_store(shell);
    int status = g_application_run(G_APPLICATION(shell.application.get()), argc, argv);
    return finish_run(shell, status);
}

}  // namespace veltrow
