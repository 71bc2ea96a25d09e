/*
 * Carries commands from the page's script to the command channel and brings the answers back.
 * `receive` turns a script message into plain values, then either replies at once or parks the
 * reply in `pending_` under the channel's ticket. When results are waiting, the channel makes a
 * GLib source ready, and the main loop runs `on_dispatch`, which takes them and passes each to its
 * parked reply. Script objects are thus handled on the main loop, while the worker sees only plain
 * values.
 */
#include "command_bridge.h"

#include <exception>
#include <string>
#include <utility>

#include "veltrow/window/shell_rules.h"

namespace veltrow::detail {
namespace {

// One member of the message as the page's script gave it; the core checks its type.
MessageValue member(JSCValue* object, const char* name) {
    if (!jsc_value_object_has_property(object, name))
        return NoValue{};
    GlibPtr<JSCValue> value(jsc_value_object_get_property(object, name));
    // A member explicitly set to undefined counts the same as one that is absent.
    if (!value || jsc_value_is_undefined(value.get()))
        return NoValue{};
    if (jsc_value_is_boolean(value.get()))
        return jsc_value_to_boolean(value.get()) != FALSE;
    if (jsc_value_is_number(value.get()))
        return jsc_value_to_double(value.get());
    if (jsc_value_is_string(value.get())) {
        GlibPtr<gchar> text(jsc_value_to_string(value.get()));
        return std::string(text ? text.get() : "");
    }
    // Null, arrays and other objects end here, which keeps a member of an unsupported type
    // distinct from a missing one.
    return OtherValue{};
}

// Checks who sent the message and reads it; on the main loop, since JavaScriptCore values belong
// there.
Result<ChannelMessage> read_message(JSCValue* message, std::optional<std::string_view> page) {
    // The sender is checked before any member is read, so a refused page's message is never looked
    // into.
    auto sender = check_command_sender(page);
    if (!sender)
        return std::move(sender).failure();
    // The bridge always sends an object; anything else did not come through it.
    if (!jsc_value_is_object(message))
        return Failure{std::string(foreign_sender_refusal)};
    return read_channel_message(MessageMembers{member(message, "id"), member(message, "command"),
                                               member(message, "index"), member(message, "last"),
                                               member(message, "part"), member(message, "args")});
}

}  // namespace

// The bridge keeps a reference to `router`, which must outlive it. The wake function copies
// `wake_`, so the source has to be initialised before the channel.
CommandBridge::CommandBridge(const RouterContext& router)
    : wake_(g_source_new(&source_funcs, sizeof(GSource))),
      channel_(
          [&router](std::string_view command, std::string_view args) {
              return route_command(router, CommandRequest{command, args, PayloadKind::json});
          },
          [this](std::uint64_t ticket, const Result<std::string>& result) {
              answer(ticket, result);
          },
          [source = wake_] { g_source_set_ready_time(source, 0); },
          [](const std::string& line) { report_to_standard_error(line); }) {
    // A ready time of -1 means never, so the source sleeps until the channel sets it to 0, which
    // means at once. Attaching to a null context puts it on the default main loop.
    g_source_set_ready_time(wake_, -1);
    g_source_set_callback(wake_, on_dispatch, this, nullptr);
    g_source_attach(wake_, nullptr);
}

CommandBridge::~CommandBridge() {
    // The worker wakes the source: it ends before the source goes. A channel finished by the
    // close already has nothing left to run.
    channel_.finish(std::chrono::steady_clock::now());
    // Destroying detaches the source from the main loop, so `on_dispatch` can't run on a bridge
    // that is gone; the unref then drops the reference from its creation.
    g_source_destroy(wake_);
    g_source_unref(wake_);
}

gboolean CommandBridge::on_dispatch(gpointer data) noexcept {
    auto& bridge = *static_cast<CommandBridge*>(data);
    // Unready first: a post after this point wakes the loop again, one before it is taken below.
    g_source_set_ready_time(bridge.wake_, -1);
    // GLib calls this from C code and the function is noexcept, so an exception that left it would
    // end the process.
    try {
        bridge.channel_.take_answers();
    } catch (const std::exception& error) {
        report_to_standard_error(std::string("Could not answer a command: ") + error.what());
    } catch (...) {
        report_to_standard_error("Could not answer a command: unknown error");
    }
    // Keeps the source attached; removing it here would leave later answers undelivered.
    return G_SOURCE_CONTINUE;
}

void CommandBridge::send(const PendingReply& pending, const Result<std::string>& answer) noexcept {
    if (!answer) {
        webkit_script_message_reply_return_error_message(pending.reply.get(),
                                                         answer.error().c_str());
        return;
    }
    // The string is created in the script context the message came from, which is why the context
    // is parked together with the reply.
    GlibPtr<JSCValue> value(jsc_value_new_string(pending.context.get(), answer.value().c_str()));
    webkit_script_message_reply_return_value(pending.reply.get(), value.get());
}

void CommandBridge::answer(std::uint64_t ticket, const Result<std::string>& result) noexcept {
    auto found = pending_.find(ticket);
    // A ticket may have no entry once `stop_answering` has cleared the map; its result is then
    // dropped.
    if (found == pending_.end())
        return;
    PendingReply pending = std::move(found->second);
    pending_.erase(found);
    if (answering_)
        send(pending, result);
}

void CommandBridge::stop_answering() {
    answering_ = false;
    // Releases the parked replies without answering them. Commands already queued are not
    // cancelled by this.
    pending_.clear();
}

void CommandBridge::receive(JSCValue* message, WebKitScriptMessageReply* reply,
                            std::optional<std::string_view> page) {
    // Both objects are only borrowed from the caller, and a queued command is answered after this
    // call has returned, so each needs a reference of its own.
    PendingReply pending{
        GlibPtr<WebKitScriptMessageReply>(webkit_script_message_reply_ref(reply)),
        GlibPtr<JSCContext>(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))))};
    Result<ChannelMessage> read = Failure{"Could not run the command: unknown error"};
    // A standard exception while reading becomes a failure, so the channel still gets a result and
    // the page a reply.
    try {
        read = read_message(message, page);
    } catch (const std::exception& error) {
        read = fail("Could not run the command", error.what());
    }
    const CommandChannel::Outcome outcome = channel_.receive(std::move(read));
    switch (outcome.kind) {
        case CommandChannel::Outcome::Kind::part_taken:
            // A part that was taken is acknowledged at once with the JSON text null; no ticket is
            // parked for it.
            send(pending, Result<std::string>(std::string("null")));
            return;
        case CommandChannel::Outcome::Kind::refused:
            send(pending, Result<std::string>(Failure{outcome.failure}));
            return;
        case CommandChannel::Outcome::Kind::queued:
            // Parking after the channel has queued the command is early enough even if the worker
            // finishes first: answers are taken on the main loop, which can't dispatch them until
            // this call returns.
            pending_.emplace(outcome.ticket, std::move(pending));
            return;
    }
}

}  // namespace veltrow::detail
