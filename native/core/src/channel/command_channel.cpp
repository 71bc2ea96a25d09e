#include "veltrow/channel/command_channel.h"

#include <cmath>
#include <exception>
#include <utility>

#include "veltrow/channel/commands.h"
#include "veltrow/channel/router.h"

namespace veltrow {
namespace {

// 2^53 - 1: every whole number up to it, and none beyond, has a double of its own, so an id or
// an index the page's script gives as a number arrives exactly up to here.
constexpr double largest_exact_whole = 9007199254740991.0;

std::string attempt_to_run(std::string_view command) {
    return command.empty() ? std::string("Could not run the command")
                           : "Could not run " + std::string(command);
}

Failure refuse_member(std::string_view attempt, std::string_view name, const MessageValue& value,
                      std::string_view expected) {
    const std::string quoted = "\"" + std::string(name) + "\"";
    if (std::holds_alternative<NoValue>(value))
        return fail(attempt, "its message has no member " + quoted, FailureKind::invalid_input);
    return fail(attempt, "the member " + quoted + " of its message is not " + std::string(expected),
                FailureKind::invalid_input);
}

Result<std::uint64_t> read_whole(std::string_view attempt, std::string_view name,
                                 const MessageValue& value) {
    const double* number = std::get_if<double>(&value);
    // Written so that NaN fails every comparison and is refused with the rest.
    if (number == nullptr || !(*number >= 0 && *number <= largest_exact_whole) ||
        std::trunc(*number) != *number)
        return refuse_member(attempt, name, value, "a whole number of zero or more");
    return static_cast<std::uint64_t>(*number);
}

}  // namespace

Result<ChannelMessage> read_channel_message(MessageMembers members) {
    auto* command = std::get_if<std::string>(&members.command);
    const std::string attempt = attempt_to_run(command != nullptr ? *command : std::string());
    if (command == nullptr)
        return refuse_member(attempt, "command", members.command, "text");
    auto id = read_whole(attempt, "id", members.id);
    if (!id)
        return std::move(id).failure();
    auto index = read_whole(attempt, "index", members.index);
    if (!index)
        return std::move(index).failure();
    const bool* last = std::get_if<bool>(&members.last);
    if (last == nullptr)
        return refuse_member(attempt, "last", members.last, "true or false");
    // The last message carries the rest of the arguments, every other one a part; never both,
    // which would leave it open which text goes where.
    MessageValue& carried = *last ? members.args : members.part;
    const MessageValue& other = *last ? members.part : members.args;
    auto* text = std::get_if<std::string>(&carried);
    if (text == nullptr)
        return refuse_member(attempt, *last ? "args" : "part", carried, "text");
    if (!std::holds_alternative<NoValue>(other)) {
        return fail(attempt, R"(its message carries both "part" and "args")",
                    FailureKind::invalid_input);
    }
    return ChannelMessage{id.value(), std::move(*command), index.value(), *last, std::move(*text)};
}

CommandPlace command_place(std::string_view command) {
    // Keeping the start snapshot decodes a workspace and writes a file, as a save does.
    return command == load_data_command || command == save_data_command ||
                   command == start_snapshot_command
               ? CommandPlace::worker
               : CommandPlace::owner;
}

CommandChannel::CommandChannel(Runner run, Answered answered, std::function<void()> wake,
                               SerialWorker::Report report)
    : run_(std::move(run)),
      answered_(std::move(answered)),
      mailbox_(std::move(wake)),
      worker_(std::move(report)) {}

CommandChannel::~CommandChannel() {
    mailbox_.close();
    worker_.stop();
}

Result<std::string> CommandChannel::run_caught(std::string_view command,
                                               std::string_view args) const {
    // Nothing may unwind into the worker's loop or the backend's callbacks.
    try {
        return run_(command, args);
    } catch (const std::exception& error) {
        return fail("Could not run the command", error.what());
    } catch (...) {
        return fail("Could not run the command", "unknown error");
    }
}

CommandChannel::Outcome CommandChannel::receive(Result<ChannelMessage> message) {
    if (!message) {
        pending_.reset();
        return {Outcome::Kind::refused, 0, message.error()};
    }
    ChannelMessage& received = message.value();
    const auto refuse = [&received](std::string_view reason) {
        return Outcome{Outcome::Kind::refused, 0,
                       attempt_to_run(received.command) + ": " + std::string(reason)};
    };
    constexpr std::string_view out_of_order = "its arguments arrived out of order";

    if (pending_ && received.id == pending_->id) {
        // Taken out: unless this message is the next part, the pending parts end here.
        Pending pending = std::move(*pending_);
        pending_.reset();
        if (received.command != pending.command)
            return refuse("its parts were sent for " + pending.command);
        if (received.index != pending.next_index)
            return refuse(out_of_order);
        pending.text += received.text;
        if (received.last)
            return queue(std::move(received.command), std::move(pending.text));
        ++pending.next_index;
        pending_ = std::move(pending);
        return {Outcome::Kind::part_taken, 0, {}};
    }
    if (latest_id_ && received.id < *latest_id_)
        return refuse("a later command began before its last message");
    if (latest_id_ && received.id == *latest_id_)
        return refuse("its sequence id was already used");

    // A new command. Parts of an earlier one can no longer be completed: the bridge began this
    // one because that one's sending ended.
    pending_.reset();
    latest_id_ = received.id;
    if (received.index != 0)
        return refuse(out_of_order);
    if (received.last)
        return queue(std::move(received.command), std::move(received.text));
    pending_ = Pending{received.id, std::move(received.command), 1, std::move(received.text)};
    return {Outcome::Kind::part_taken, 0, {}};
}

CommandChannel::Outcome CommandChannel::queue(std::string command, std::string args) {
    const std::uint64_t ticket = ++next_ticket_;
    const bool save = command == save_data_command;
    SerialWorker::Job job;
    // Both kinds go through the worker's queue, so that every answer keeps its command's place.
    if (command_place(command) == CommandPlace::worker) {
        // Shared, so that a save's arguments are kept as unsaved without a copy.
        job = [this, ticket, save, command = std::move(command),
               args = std::make_shared<const std::string>(std::move(args))] {
            if (save) {
                --saves_waiting_;
                // Until it succeeds, what it carries is not stored: should the process end while
                // it runs, it is what a closing window keeps.
                const std::scoped_lock lock(unsaved_mutex_);
                unsaved_ = args;
            }
            auto answer = run_caught(command, *args);
            if (save && answer) {
                const std::scoped_lock lock(unsaved_mutex_);
                unsaved_.reset();
            }
            mailbox_.post(
                [this, ticket, answer = std::move(answer)] { answered_(ticket, answer); });
        };
    } else {
        job = [this, ticket, command = std::move(command), args = std::move(args)] {
            mailbox_.post(
                [this, ticket, command, args] { answered_(ticket, run_caught(command, args)); });
        };
    }
    if (save)
        ++saves_waiting_;
    if (!worker_.post(std::move(job))) {
        if (save)
            --saves_waiting_;
        return {Outcome::Kind::refused, 0, "Could not run the command: the window is closing"};
    }
    return {Outcome::Kind::queued, ticket, {}};
}

std::optional<std::string> CommandChannel::unsaved() const {
    const std::scoped_lock lock(unsaved_mutex_);
    if (!unsaved_)
        return std::nullopt;
    return *unsaved_;
}

void CommandChannel::drop_parts() {
    pending_.reset();
    latest_id_.reset();
}

void CommandChannel::take_answers() {
    for (auto& task : mailbox_.take_all())
        task();
}

SerialWorker::Unfinished CommandChannel::finish(std::chrono::steady_clock::time_point deadline) {
    mailbox_.close();
    SerialWorker::Unfinished unfinished = worker_.finish(deadline);
    unfinished.dropped = static_cast<std::size_t>(saves_waiting_.load());
    return unfinished;
}

}  // namespace veltrow
