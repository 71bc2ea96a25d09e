// The floor for the start-up and memory figures: a bare GTK 3 window with a WebKitGTK web view,
// built with the app's shell and engine settings (sandbox on, a secure custom scheme, private data
// folders, the shared-memory renderer, painting on the CPU, the same web view settings), loading
// a one-line page. Prints "veltrow: page loaded" when the load has finished and
// "veltrow: workspace shown" once the page has drawn its first frame. The page's background is the
// colour of the app's sidebar, so that a watch on the screen times both windows to the moment the
// same pixel turns the same colour.
//
// `bare_window --page FILE` serves FILE instead (a still copy of the app's drawn workspace with its
// style sheet inlined and no script), so it costs what the engine needs to draw that document,
// and nothing of the app's own code.
//
// `bare_window --engine-defaults` is the one-line page with the engine's own defaults (the DMA-BUF
// renderer, hardware acceleration when the engine thinks fit, every feature on): what a bare
// window costs on this machine when nothing is chosen, for comparison only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr char report_script[] =
    "<script>requestAnimationFrame(() => setTimeout(() => "
    "webkit.messageHandlers.veltrowReport.postMessage('shown'), 0));</script>";

// The page served; a copy of the app's workspace when one was given.
gchar* page = nullptr;

void on_request(WebKitURISchemeRequest* request, gpointer) {
    const auto length = static_cast<gssize>(std::strlen(page));
    GInputStream* stream = g_memory_input_stream_new_from_data(page, length, nullptr);
    webkit_uri_scheme_request_finish(request, stream, length, "text/html");
    g_object_unref(stream);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED) {
        std::fputs("veltrow: page loaded\n", stdout);
        std::fflush(stdout);
    }
}

void on_shown(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
    std::fputs("veltrow: workspace shown\n", stdout);
    std::fflush(stdout);
}

enum class EngineSettings { app, defaults };
EngineSettings engine = EngineSettings::app;

void on_activate(GtkApplication* application, gpointer) {
    const gchar* home = g_get_home_dir();
    gchar* data = g_build_filename(home, ".local", "share", "veltrow-floor", nullptr);
    gchar* cache = g_build_filename(home, ".cache", "veltrow-floor", nullptr);
    WebKitWebsiteDataManager* manager = WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data,
                     "base-cache-directory", cache, nullptr));
    g_free(data);
    g_free(cache);
    WebKitWebContext* context = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, nullptr));
    g_object_unref(manager);
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_web_context_register_uri_scheme(context, "floor", on_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "floor");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "floor");
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::veltrowReport", G_CALLBACK(on_shown),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "veltrowReport");
    WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                       "user-content-manager", content, nullptr));
    if (engine == EngineSettings::app) {
        // The engine settings the app's window uses.
        webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        g_object_set(webkit_web_view_get_settings(view), "hardware-acceleration-policy",
                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, "enable-page-cache", FALSE,
                     "enable-webgl", FALSE, "enable-webaudio", FALSE, "enable-media", FALSE,
                     "enable-media-stream", FALSE, "enable-mediasource", FALSE,
                     "enable-encrypted-media", FALSE, "enable-webrtc", FALSE,
                     "enable-media-capabilities", FALSE, nullptr);
    }
    g_object_unref(content);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    GtkWidget* window = gtk_application_window_new(application);
    gtk_window_set_title(GTK_WINDOW(window), "Floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 780);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_widget_set_size_request(GTK_WIDGET(view), 860, 620);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_uri(view, "floor://localhost/");
    gtk_widget_show_all(window);
}

}  // namespace

int main(int argc, char** argv) {
    const bool copy_given = argc == 3 && std::strcmp(argv[1], "--page") == 0;
    if (argc == 2 && std::strcmp(argv[1], "--engine-defaults") == 0) {
        engine = EngineSettings::defaults;
        argc = 1;
    }
    // The app's engine settings include the shared-memory renderer, chosen by its environment
    // before anything of the engine starts.
    if (engine == EngineSettings::app)
        g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    if (!gtk_init_check(&argc, &argv)) {
        std::fputs("bare_window: cannot open a display\n", stderr);
        return 101;
    }
    if (copy_given) {
        gchar* copy = nullptr;
        GError* error = nullptr;
        if (!g_file_get_contents(argv[2], &copy, nullptr, &error)) {
            std::fprintf(stderr, "bare_window: %s\n", error->message);
            g_error_free(error);
            return 1;
        }
        page = g_strconcat(copy, report_script, nullptr);
        g_free(copy);
        argc = 1;
    } else {
        page = g_strconcat(
            "<!doctype html><html lang=\"en\"><title>Floor</title>"
            "<body "
            "style=\"margin:0;height:100vh;overflow:hidden;background:#172130;color:#dbe3ec\">"
            "<p>Veltrow</p>",
            report_script, nullptr);
    }
    GtkApplication* application =
        gtk_application_new("com.marbeck.veltrow.floor", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(application, "activate", G_CALLBACK(on_activate), nullptr);
    const int status = g_application_run(G_APPLICATION(application), argc, argv);
    g_object_unref(application);
    g_free(page);
    return status;
}
