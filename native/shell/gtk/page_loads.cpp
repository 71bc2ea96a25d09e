/*
 * Looks up a compiled content filter in WebKit's on-disk store by its identifier and adds it to
 * the content manager. When the lookup yields no filter, the rules are compiled and saved under
 * the same identifier, and the filter from that save is used instead. One heap record is the user
 * data of both asynchronous calls and passes from one callback to the next. Both routes end in the
 * same last step, which tells the caller the outcome and then frees the record.
 */
#include "page_loads.h"

#include <memory>
#include <string>
#include <utility>

#include "glib_ptr.h"
#include "veltrow/page/page_policy.h"

namespace veltrow::detail {
namespace {

// One installation under way; it owns itself from the first call to the last callback.
struct Installation {
    GlibPtr<WebKitUserContentManager> content;
    GlibPtr<WebKitUserContentFilterStore> store;
    std::string identifier;
    std::function<void(Result<void>)> done;
};

// Takes over `raw_filter` and `raw_error`, either of which may be null. The filter alone decides
// success, so `attempt` matters only without one.
void finish(std::unique_ptr<Installation> installation, WebKitUserContentFilter* raw_filter,
            GError* raw_error, const char* attempt) noexcept {
    GlibPtr<WebKitUserContentFilter> filter(raw_filter);
    GlibPtr<GError> error(raw_error);
    Result<void> result;
    if (filter) {
        webkit_user_content_manager_add_filter(installation->content.get(), filter.get());
    } else {
        result = fail(attempt, error ? error->message : "unknown error");
    }
    try {
        installation->done(std::move(result));
    } catch (...) {
        // The caller's continuation reports its own failures; nothing may unwind into GLib.
    }
}

void on_saved(GObject* store, GAsyncResult* result, gpointer data) noexcept {
    std::unique_ptr<Installation> installation(static_cast<Installation*>(data));
    GError* error = nullptr;
    WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
        WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
    finish(std::move(installation), filter, error, "Could not compile the page's load rules");
}

void on_loaded(GObject* store, GAsyncResult* result, gpointer data) noexcept {
    auto* installation = static_cast<Installation*>(data);
    GError* raw = nullptr;
    WebKitUserContentFilter* filter = webkit_user_content_filter_store_load_finish(
        WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &raw);
    // A failed load is not reported: its error is just freed, and the save below decides the
    // outcome.
    GlibPtr<GError> error(raw);
    if (filter != nullptr) {
        finish(std::unique_ptr<Installation>(installation), filter, nullptr, "");
        return;
    }
    // Not compiled here yet (a first start, another build's rules, a cache that was cleared).
    const std::string rules = content_rule_list();
    // g_bytes_new copies the text, so the save can outlive `rules`.
    GlibPtr<GBytes> source(g_bytes_new(rules.data(), rules.size()));
    webkit_user_content_filter_store_save(installation->store.get(),
                                          installation->identifier.c_str(), source.get(), nullptr,
                                          on_saved, installation);
}

}  // namespace

void install_page_load_rules(WebKitUserContentManager* content, const std::filesystem::path& folder,
                             std::function<void(Result<void>)> done) {
    auto installation = std::make_unique<Installation>();
    // `content` arrives borrowed; the added reference is the one the record later drops.
    installation->content.reset(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content)));
    installation->store.reset(webkit_user_content_filter_store_new(folder.c_str()));
    installation->identifier = content_rule_list_identifier();
    installation->done = std::move(done);
    // From here the raw pointer is the only handle on the record, until a callback wraps it again.
    Installation* pending = installation.release();
    webkit_user_content_filter_store_load(pending->store.get(), pending->identifier.c_str(),
                                          nullptr, on_loaded, pending);
}

}  // namespace veltrow::detail
