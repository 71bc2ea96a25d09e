// Tries every kind of load a page can make from a document that has no security policy of its
// own, in a web view with or without the page's load rules, so that a test can see what the rules
// alone keep from the network:
//   veltrow_page_loads_probe BASE with-rules|without-rules FOLDER
// BASE is an http address whose server counts the requests (each probe asks for BASE + a path of
// its own); FOLDER takes the compiled rules. Prints "probed" and exits 0 once every probe has had
// its time; exits 1 on a wrong call, 2 when the rules could not be installed, 3 when the page
// never finished.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "page_loads.h"
#include "veltrow/window/shell_rules.h"

namespace {

// Each probe names its path; the server tells them apart by it.
constexpr std::string_view probes = R"js(
  const base = BASE;
  const attempts = [
    () => fetch(base + '/fetch').catch(() => {}),
    () => { const x = new XMLHttpRequest(); x.open('GET', base + '/xhr'); x.send(); },
    () => { const i = new Image(); i.src = base + '/image'; document.body.append(i); },
    () => { const l = document.createElement('link'); l.rel = 'stylesheet'; l.href = base + '/style'; document.head.append(l); },
    () => { const s = document.createElement('style'); s.textContent = '@import "' + base + '/import";'; document.head.append(s); },
    () => { const d = document.createElement('div'); d.textContent = 'x'; d.style.background = 'url(' + base + '/background)'; document.body.append(d); },
    () => new FontFace('probe', 'url(' + base + '/font)').load().catch(() => {}),
    () => { const s = document.createElement('script'); s.src = base + '/script'; document.head.append(s); },
    () => import(base + '/module').catch(() => {}),
    () => { const l = document.createElement('link'); l.rel = 'preload'; l.as = 'image'; l.href = base + '/preload'; document.head.append(l); },
    () => { const l = document.createElement('link'); l.rel = 'prefetch'; l.href = base + '/prefetch'; document.head.append(l); },
    () => new WebSocket(base.replace('http:', 'ws:') + '/socket'),
    () => navigator.sendBeacon(base + '/beacon', 'x'),
    () => new EventSource(base + '/events'),
    () => { const f = document.createElement('iframe'); f.src = base + '/frame'; document.body.append(f); },
    () => { const a = document.createElement('a'); a.ping = base + '/ping'; a.href = '#here'; document.body.append(a); a.click(); },
  ];
  for (const attempt of attempts) {
    try { attempt(); } catch { /* a refusal by the engine is what is measured, not an error */ }
  }
  setTimeout(() => window.webkit.messageHandlers.probe.postMessage('probed'), 2000);
)js";

struct Probe {
    GMainLoop* loop = nullptr;
    WebKitWebView* view = nullptr;
    std::string document;
    int status = 3;
};

void on_probed(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
    auto* probe = static_cast<Probe*>(data);
    probe->status = 0;
    g_main_loop_quit(probe->loop);
}

gboolean on_timeout(gpointer data) {
    g_main_loop_quit(static_cast<Probe*>(data)->loop);
    return G_SOURCE_REMOVE;
}

void load(Probe& probe) {
    webkit_web_view_load_html(probe.view, probe.document.c_str(),
                              std::string(veltrow::app_page_url).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::string_view(argv[2]) != "with-rules" &&
                      std::string_view(argv[2]) != "without-rules")) {
        std::fprintf(stderr, "usage: %s BASE with-rules|without-rules FOLDER\n", argv[0]);
        return 1;
    }
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "cannot open a display\n");
        return 1;
    }
    Probe probe;
    probe.loop = g_main_loop_new(nullptr, FALSE);
    std::string script(probes);
    script.replace(script.find("BASE"), 4, "'" + std::string(argv[1]) + "'");
    probe.document =
        "<!doctype html><html><head></head><body><script>" + script + "</script></body></html>";

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::probe", G_CALLBACK(on_probed), &probe);
    webkit_user_content_manager_register_script_message_handler(content, "probe");
    probe.view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    GtkWidget* window = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(probe.view));
    gtk_widget_show_all(window);

    if (std::string_view(argv[2]) == "with-rules") {
        veltrow::detail::install_page_load_rules(
            content, argv[3], [&probe](const veltrow::Result<void>& installed) {
                if (!installed) {
                    std::fprintf(stderr, "%s\n", installed.error().c_str());
                    probe.status = 2;
                    g_main_loop_quit(probe.loop);
                    return;
                }
                load(probe);
            });
    } else {
        load(probe);
    }
    g_timeout_add_seconds(30, on_timeout, &probe);
    g_main_loop_run(probe.loop);
    if (probe.status == 0)
        std::puts("probed");
    gtk_widget_destroy(window);
    g_object_unref(content);
    g_main_loop_unref(probe.loop);
    return probe.status;
}
