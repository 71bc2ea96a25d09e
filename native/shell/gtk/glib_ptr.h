// One owner type for every handle the GTK backend gets from GLib, GTK, WebKit or libsoup.
#pragma once

#include <glib-object.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace veltrow::detail {

// How a handle kind is released. A GObject (the default) drops its reference; the other kinds
// name their own release function below. A kind that is neither a GObject nor listed here must
// get its own entry before it is owned.
template <typename T>
struct GlibRelease {
    void operator()(T* object) const noexcept { g_object_unref(object); }
};

template <>
struct GlibRelease<gchar> {
    void operator()(gchar* text) const noexcept { g_free(text); }
};

template <>
struct GlibRelease<GError> {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};

template <>
struct GlibRelease<GBytes> {
    void operator()(GBytes* bytes) const noexcept { g_bytes_unref(bytes); }
};

template <>
struct GlibRelease<SoupMessageHeaders> {
    void operator()(SoupMessageHeaders* headers) const noexcept {
        soup_message_headers_unref(headers);
    }
};

template <>
struct GlibRelease<WebKitUserScript> {
    void operator()(WebKitUserScript* script) const noexcept { webkit_user_script_unref(script); }
};

template <>
struct GlibRelease<WebKitUserStyleSheet> {
    void operator()(WebKitUserStyleSheet* sheet) const noexcept {
        webkit_user_style_sheet_unref(sheet);
    }
};

template <>
struct GlibRelease<WebKitApplicationInfo> {
    void operator()(WebKitApplicationInfo* info) const noexcept {
        webkit_application_info_unref(info);
    }
};

template <>
struct GlibRelease<WebKitScriptMessageReply> {
    void operator()(WebKitScriptMessageReply* reply) const noexcept {
        webkit_script_message_reply_unref(reply);
    }
};

template <>
struct GlibRelease<WebKitUserContentFilter> {
    void operator()(WebKitUserContentFilter* filter) const noexcept {
        webkit_user_content_filter_unref(filter);
    }
};

// Owns one reference (or the one copy) of a handle and releases it when it goes out of scope.
// Adopts what it is given: wrap a call that returns a new reference, not a borrowed one.
template <typename T>
using GlibPtr = std::unique_ptr<T, GlibRelease<T>>;

}  // namespace veltrow::detail
