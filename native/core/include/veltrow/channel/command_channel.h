// The channel between the page and the commands, as every window backend runs it.
//
// The page's bridge sends each command as one message, or, when its arguments are large, as
// several, so that the window gets to draw between them. Every message names its command,
// carries the command's sequence id and its own index among the command's messages, and says
// whether it is the command's last:
//   {id: 7, command: "save_data", index: 0, last: false, part: "{\"data\":..."}   a part
//   {id: 7, command: "save_data", index: 1, last: false, part: "..."}              a part
//   {id: 7, command: "save_data", index: 2, last: true, args: "...}"}              the rest
//   {id: 8, command: "load_data", index: 0, last: true, args: "{}"}               a command alone
// The bridge gives ids that increase from one command to the next; indices count each command's
// messages from 0. The command's JSON arguments are its parts' texts and its last message's
// `args`, joined in index order. Members are read by read_channel_message().
//
// The channel joins the parts to their command's last message, and refuses a message that does
// not fit instead of guessing where it belongs:
//   - a message that continues the pending parts (same id) with an index other than the next,
//     or under another command's name: the pending parts are dropped with it;
//   - a message of a new id whose index is not 0: its own earlier messages never came;
//   - a message whose id is neither the pending parts' nor greater than every id before it: it
//     belongs to a command that was refused, has run, or was given up (below).
// A message of a new id while parts of an earlier id are pending drops those parts: the newer
// command wins, since the bridge starts a command only once the one before has gone out or
// failed, and the earlier command can never run, as its later messages no longer carry the
// latest id. A message that cannot be read at all drops the pending parts too: it may have been
// one of them. Refusals are answered at once with the failure text; no refused message and no
// parts of a command given up ever reach a command.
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
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "veltrow/channel/serial_worker.h"
#include "veltrow/result.h"

namespace veltrow {

// One message as the page's bridge sent it, its members checked for their types.
struct ChannelMessage {
    std::uint64_t id = 0;     // the sequence id of the command it belongs to
    std::string command;      // the command's name
    std::uint64_t index = 0;  // its place among the command's messages, from 0
    bool last = true;         // whether it ends the command, which then runs
    std::string text;         // a part of the arguments' JSON text, or the rest of it when last
};

// A member of a message as the sender gave it, before its type is checked.
struct NoValue {};     // the member is missing, or undefined
struct OtherValue {};  // null, an object, an array, or any other type not listed
using MessageValue = std::variant<NoValue, bool, double, std::string, OtherValue>;

// The members of one message that the channel reads, by name; every other member is ignored.
struct MessageMembers {
    MessageValue id;       // a whole number of zero or more, exact in a double
    MessageValue command;  // text
    MessageValue index;    // a whole number of zero or more, exact in a double
    MessageValue last;     // true or false
    MessageValue part;     // text, in a message that is not the last; missing in the last
    MessageValue args;     // text, in the last message; missing in the others
};

// Reads a message's members into a ChannelMessage, or fails with the text the message is to be
// refused with: what was attempted ("Could not run {command}", or "Could not run the command"
// without a name), ": ", and which member is missing or of the wrong type.
Result<ChannelMessage> read_channel_message(MessageMembers members);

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
            part_taken,  // kept for its command's last message: answer this one with "null" at once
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

    // Takes one message, or the reason it could not be read or was not accepted from its
    // sender, which drops the pending parts. See the top of this file for the rest. A command
    // that cannot be queued any more is refused too.
    Outcome receive(Result<ChannelMessage> message);

    // The page that sent the messages so far is gone (it reloaded, or its process died): its
    // pending parts are dropped, and the next page's bridge starts ids of its own, which need
    // only increase from its first.
    void drop_parts();

    // Runs what has come back from the worker, oldest first: answers, and the owner's commands
    // in their turn.
    void take_answers();

    // Runs `task` on the owner's thread at the next take_answers(), after what is already there.
    // May be called from any thread. Gives false once the channel has finished.
    bool post_to_owner(std::function<void()> task) { return mailbox_.post(std::move(task)); }

    // Runs `job` on the worker after the commands queued before it, in their order. Gives false
    // once the channel has finished.
    bool post_to_worker(std::function<void()> job) { return worker_.post(std::move(job)); }

    // For a closing window: refuses new commands and runs the queued ones until `deadline` (see
    // SerialWorker::finish). Nothing is answered any more. Gives what was left undone, with the
    // number of saves among the dropped commands in `dropped`.
    SerialWorker::Unfinished finish(std::chrono::steady_clock::time_point deadline);

    // Saves queued and not started yet; may be read from any thread.
    int saves_waiting() const { return saves_waiting_.load(); }

    // The arguments of the last save when it failed or is still running: the workspace the page
    // could not (yet) store, which a closing window keeps elsewhere. None once a later save
    // succeeded. May be read from any thread.
    std::optional<std::string> unsaved() const;

  private:
    Result<std::string> run_caught(std::string_view command, std::string_view args) const;

    // The parts of the command whose last message has not come yet.
    struct Pending {
        std::uint64_t id = 0;
        std::string command;
        std::uint64_t next_index = 0;
        std::string text;
    };

    Outcome queue(std::string command, std::string args);

    Runner run_;
    Answered answered_;
    std::optional<Pending> pending_;
    // The greatest id received since the page started; none before its first message.
    std::optional<std::uint64_t> latest_id_;
    std::uint64_t next_ticket_ = 0;
    std::atomic<int> saves_waiting_{0};
    mutable std::mutex unsaved_mutex_;
    std::shared_ptr<const std::string> unsaved_;
    Mailbox mailbox_;
    SerialWorker worker_;  // last, so that it stops first
};

}  // namespace veltrow
