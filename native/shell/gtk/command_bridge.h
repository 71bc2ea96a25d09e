// The GLib side of the command channel: script messages from the page go into the core's
// CommandChannel, and its answers go back as the messages' replies, woken on the main loop.
// A message is an object whose members id, command, index, last, and part or args are read as
// JavaScriptCore gives them; their types and their place in the sequence are the core's to check
// (see veltrow/command_channel.h, and bridge.js, which sends them).
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "glib_ptr.h"
#include "veltrow/channel/command_channel.h"
#include "veltrow/channel/router.h"

namespace veltrow::detail {

class CommandBridge {
  public:
    // `router` answers the commands and must outlive the bridge. Attaches a source to the
    // default main context that takes the channel's answers.
    explicit CommandBridge(const RouterContext& router);
    CommandBridge(const CommandBridge&) = delete;
    CommandBridge& operator=(const CommandBridge&) = delete;
    ~CommandBridge();

    // Handles one script message. `page` is the address of the page that sent it, as the web
    // view reports it, or none. A reply is answered exactly once, now or when its command is done.
    void receive(JSCValue* message, WebKitScriptMessageReply* reply,
                 std::optional<std::string_view> page);

    // The page went away (it reloads, or its process died): parts of its arguments are dropped,
    // and the next page's sequence ids start afresh.
    void page_gone() { channel_.drop_parts(); }

    // The web view is gone: the replies still waiting are released unanswered, as are later ones.
    void stop_answering();

    // Runs `task` on the main loop; may be called from any thread. False once finished.
    bool post_to_loop(std::function<void()> task) {
        return channel_.post_to_owner(std::move(task));
    }

    // Runs `job` on the worker, after the commands already queued; false once finished.
    bool post_to_worker(std::function<void()> job) {
        return channel_.post_to_worker(std::move(job));
    }
    // See CommandChannel::finish.
    SerialWorker::Unfinished finish(std::chrono::steady_clock::time_point deadline) {
        return channel_.finish(deadline);
    }
    int saves_waiting() const { return channel_.saves_waiting(); }
    std::optional<std::string> unsaved() const { return channel_.unsaved(); }

  private:
    // Where the answer to one command goes. It holds its own references, so the answer may come
    // after the signal handler has returned.
    struct PendingReply {
        GlibPtr<WebKitScriptMessageReply> reply;
        GlibPtr<JSCContext> context;  // the answer's value is made in the message's context
    };

    static void send(const PendingReply& pending, const Result<std::string>& answer) noexcept;
    void answer(std::uint64_t ticket, const Result<std::string>& answer) noexcept;
    static gboolean on_dispatch(gpointer data) noexcept;
    static gboolean dispatch(GSource*, GSourceFunc callback, gpointer data) noexcept {
        return callback(data);
    }

    static inline GSourceFuncs source_funcs{nullptr, nullptr, dispatch, nullptr, nullptr, nullptr};
    std::unordered_map<std::uint64_t, PendingReply> pending_;
    bool answering_ = true;
    // Ready whenever the channel has something for the main loop; it lives as long as the
    // channel, which wakes it from the worker.
    GSource* wake_;
    CommandChannel channel_;  // last, so that its worker stops first
};

}  // namespace veltrow::detail
