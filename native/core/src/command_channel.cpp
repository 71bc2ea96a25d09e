/*
 * Takes commands that arrive as messages, runs each on the worker or on the owner's side, and
 * hands back answers by ticket. Each complete command is queued on worker_, and its answer travels
 * through mailbox_ until take_answers delivers it. Long arguments may come in parts, gathered in
 * parts_ until the command follows.
 */
#include "veltrow/command_channel.h"

#include <exception>
#include <utility>

#include "veltrow/commands.h"
#include "veltrow/router.h"

namespace veltrow {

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
    // Queued jobs hold `this`, so the worker must be stopped before the members they use are
    // destroyed.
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
        // Parts of a broken message must not end up in front of the next command's arguments.
        parts_.clear();
        return {Outcome::Kind::refused, 0, message.error()};
    }
    ChannelMessage& received = message.value();
    if (received.part) {
        parts_ += *received.part;
        return {Outcome::Kind::part_taken, 0, {}};
    }
    // Parts "ab" and "cd" followed by a command with "e" give "abcde". The exchange leaves parts_
    // empty for the next command.
    std::string args = std::exchange(parts_, {}) + received.args;
    const std::uint64_t ticket = ++next_ticket_;
    const bool save = received.command == save_data_command;
    SerialWorker::Job job;
    // Both kinds go through the worker's queue, so that every answer keeps its command's place.
    if (command_place(received.command) == CommandPlace::worker) {
        job = [this, ticket, save, command = std::move(received.command), args = std::move(args)] {
            // Taken off as the save starts, so the counter covers saves still waiting in the
            // queue.
            if (save)
                --saves_waiting_;
            auto answer = run_caught(command, args);
            mailbox_.post(
                [this, ticket, answer = std::move(answer)] { answered_(ticket, answer); });
        };
    } else {
        // The worker only passes this on; the command itself runs inside take_answers.
        job = [this, ticket, command = std::move(received.command), args = std::move(args)] {
            mailbox_.post(
                [this, ticket, command, args] { answered_(ticket, run_caught(command, args)); });
        };
    }
    // Counted before posting, because the worker may start the job, and count it down, before post
    // returns. A refused post takes it back.
    if (save)
        ++saves_waiting_;
    if (!worker_.post(std::move(job))) {
        if (save)
            --saves_waiting_;
        return {Outcome::Kind::refused, 0, "Could not run the command: the window is closing"};
    }
    return {Outcome::Kind::queued, ticket, {}};
}

void CommandChannel::drop_parts() {
    parts_.clear();
}

void CommandChannel::take_answers() {
    for (auto& task : mailbox_.take_all())
        task();
}

// Lets the worker go on until the deadline, then reports as dropped the saves that never started:
// of three queued with one begun, two.
SerialWorker::Unfinished CommandChannel::finish(std::chrono::steady_clock::time_point deadline) {
    mailbox_.close();
    SerialWorker::Unfinished unfinished = worker_.finish(deadline);
    unfinished.dropped = static_cast<std::size_t>(saves_waiting_.load());
    return unfinished;
}

}  // namespace veltrow
