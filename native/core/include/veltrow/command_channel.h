// The channel between the page and the commands, as every window backend runs it.
//
// The page sends one message at a time: a command with its JSON arguments, or a leading part of
// the next command's arguments (large arguments come in parts, so that the window gets to draw
// between them). The channel joins the parts to the command that follows them, runs each command
// where it belongs, and answers the commands in the order they were sent.
//
// Where a command runs: the workspace commands (and keeping the start snapshot, which decodes a
// workspace) on one worker thread, so a large save or a lock
// wait never holds the window's event loop; every other command (the facilities, which hand
// things to the desktop) on the owner's thread, the backend's event loop, in its turn behind the
// commands before it.
//
// Threading: every member function belongs to the owner's thread. `wake` is called from the
// worker; the owner answers it by calling take_answers() soon on its own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "veltrow/result.h"
#include "veltrow/serial_worker.h"

namespace veltrow {

// One message as the page's bridge sent it.
struct ChannelMessage {
    std::optional<std::string> part;  // a leading part of the next command's arguments
    std::string command;              // otherwise, the command
    std::string args;                 // and the rest of its arguments' JSON text
};

enum class CommandPlace { worker, owner };

// Where a command of this name runs: the workspace commands and the start snapshot's on the
// worker, the others on the owner's thread.
CommandPlace command_place(std::string_view command);

class CommandChannel {
  public:
    // Runs one command and gives its JSON result text or its failure text.
    using Runner =
        std::function<Result<std::string>(std::string_view command, std::string_view args)>;
    // Receives the answer to the command that had `ticket`, on the owner's thread, once.
    using Answered = std::function<void(std::uint64_t ticket, const Result<std::string>& answer)>;

    // What became of one message.
    struct Outcome {
        enum class Kind {
            part_taken,  // kept for the next command: answer the message with "null" at once
            queued,      // its answer comes through `answered`, under `ticket`
            refused,     // answer the message with `failure` at once
        };
        Kind kind = Kind::part_taken;
        std::uint64_t ticket = 0;
        std::string failure;
    };

    CommandChannel(Runner run, Answered answered, std::function<void()> wake,
                   SerialWorker::Report report);
    CommandChannel(const CommandChannel&) = delete;
    CommandChannel& operator=(const CommandChannel&) = delete;
    // Drops the queued commands, lets a running one finish, and answers nothing more.
    ~CommandChannel();

    // Takes one message, or the reason it was not accepted from its sender. A refused message
    // drops the parts collected so far, as does a command that cannot be queued any more.
    Outcome receive(Result<ChannelMessage> message);

    // The page that sent the parts collected so far is gone (it reloaded, or its process died):
    // they must not start the next page's first command.
    void drop_parts();

    // Runs what has come back from the worker, oldest first: answers, and the owner's commands
    // in their turn.
    void take_answers();

    // Runs `task` on the owner's thread at the next take_answers(), after what is already there.
    // May be called from any thread. Gives false once the channel has finished.
    bool post_to_owner(std::function<void()> task) { return mailbox_.post(std::move(task)); }

    // For a closing window: refuses new commands and runs the queued ones until `deadline` (see
    // SerialWorker::finish). Nothing is answered any more. Gives what was left undone, with the
    // number of saves among the dropped commands in `dropped`.
    SerialWorker::Unfinished finish(std::chrono::steady_clock::time_point deadline);

    // Saves queued and not started yet; may be read from any thread.
    int saves_waiting() const { return saves_waiting_.load(); }

  private:
    Result<std::string> run_caught(std::string_view command, std::string_view args) const;

    Runner run_;
    Answered answered_;
    std::string parts_;
    std::uint64_t next_ticket_ = 0;
    std::atomic<int> saves_waiting_{0};
    Mailbox mailbox_;
    SerialWorker worker_;  // last, so that it stops first
};

}  // namespace veltrow
