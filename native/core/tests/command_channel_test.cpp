/*
 * Drives a CommandChannel from the test thread, which plays the owner, while the channel's worker
 * runs the workspace commands. Messages go in through receive, and each accepted command gets a
 * ticket. The channel signals with a wake, after which the owner calls take_answers and the
 * answers arrive by callback. The fixture records what ran, on which thread and with what answer,
 * guarding what both threads touch with one mutex. The tests then check how parts are joined, the
 * order of answers, failures and closing.
 */
#include "veltrow/command_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace veltrow {
namespace {

using namespace std::chrono_literals;
using Kind = CommandChannel::Outcome::Kind;

// A channel whose commands answer with their own name and arguments, noting where they ran.
// The test thread is the owner: it waits for wakes and takes the answers.
class Fixture {
  public:
    // on_owner is true when the command ran on the thread that built the fixture.
    struct Ran {
        std::string command;
        std::string args;
        bool on_owner = false;
    };

    explicit Fixture(std::function<void(std::string_view)> before_run = {})
        : before_run_(std::move(before_run)),
          channel_(
              [this](std::string_view command, std::string_view args) -> Result<std::string> {
                  // Called before the mutex is taken, so a hook that sleeps or blocks doesn't hold
                  // up ran() or the wake callback, which need the same mutex.
                  if (before_run_)
                      before_run_(command);
                  std::lock_guard lock(mutex_);
                  ran_.push_back({std::string(command), std::string(args),
                                  std::this_thread::get_id() == owner_});
                  // Thrown after the command has been noted, so a broken command still shows up in
                  // ran().
                  if (command == "throws")
                      throw std::runtime_error("the command broke");
                  return std::string(command) + " " + std::string(args);
              },
              [this](std::uint64_t ticket, const Result<std::string>& answer) {
                  // Written without the mutex, as wait_for_answers and answers() also read it
                  // without one. This relies on the channel giving its answers on the owner's
                  // thread.
                  answers_.emplace_back(ticket,
                                        answer ? answer.value() : "failed: " + answer.error());
              },
              [this] {
                  // The wake is counted under the mutex, so one that comes before the owner starts
                  // to wait is still seen by the wait's condition.
                  std::lock_guard lock(mutex_);
                  ++wakes_;
                  woken_.notify_one();
              },
              [](const std::string&) {}) {}

    CommandChannel& channel() { return channel_; }

    CommandChannel::Outcome command(std::string name, std::string args = "{}") {
        // With no part text, the message is a whole command; part() below fills only that first
        // field.
        return channel_.receive(ChannelMessage{std::nullopt, std::move(name), std::move(args)});
    }
    CommandChannel::Outcome part(std::string text) {
        return channel_.receive(ChannelMessage{std::move(text), {}, {}});
    }

    // Takes answers as the owner does until `count` have come, or fails after 10 s.
    void wait_for_answers(std::size_t count) {
        // One deadline covers the whole wait; it isn't renewed for each answer. A count of 0
        // returns at once.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (answers_.size() < count) {
            {
                // The lock ends with this block, before take_answers. The command and wake
                // callbacks lock the same mutex, which isn't recursive, so holding it across that
                // call could deadlock the owner.
                std::unique_lock lock(mutex_);
                ASSERT_TRUE(woken_.wait_until(lock, deadline, [this] { return wakes_ > 0; }))
                    << answers_.size() << " of " << count << " answers came";
                // Cleared before the answers are taken: a wake that comes during take_answers then
                // counts for the next round and isn't lost. Several wakes before this point are
                // served by one call.
                wakes_ = 0;
            }
            channel_.take_answers();
        }
    }

    // Returns a copy made under the lock, since the worker may still be adding to the list.
    std::vector<Ran> ran() {
        std::lock_guard lock(mutex_);
        return ran_;
    }
    const std::vector<std::pair<std::uint64_t, std::string>>& answers() const { return answers_; }

  private:
    std::function<void(std::string_view)> before_run_;
    // Set on the thread that builds the fixture, so build it on the thread that will take the
    // answers. Members are built in the order declared, so this one is ready before the channel
    // can run a command.
    std::thread::id owner_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::condition_variable woken_;
    int wakes_ = 0;
    std::vector<Ran> ran_;
    std::vector<std::pair<std::uint64_t, std::string>> answers_;
    CommandChannel channel_;  // last, so that its worker stops before the rest goes
};

TEST(CommandPlace, workspace_commands_run_on_the_worker_and_the_rest_on_the_owner) {
    EXPECT_EQ(command_place("load_data"), CommandPlace::worker);
    EXPECT_EQ(command_place("save_data"), CommandPlace::worker);
    EXPECT_EQ(command_place("plugin:opener|open_url"), CommandPlace::owner);
    EXPECT_EQ(command_place("plugin:app|version"), CommandPlace::owner);
    // The name has to match exactly: with a trailing space it is no longer a workspace command and
    // goes to the owner.
    EXPECT_EQ(command_place("save_data "), CommandPlace::owner);
}

// One step of what reaches the channel.
struct Part {
    std::string text;
};
struct Command {
    std::string name;
    std::string args;
};
// Stands for a page reload. It calls drop_parts and yields no outcome, so a case lists fewer
// outcomes than steps when it has one.
struct Reload {};
struct Refused {
    std::string why;
};
using Step = std::variant<Part, Command, Reload, Refused>;

struct PartsCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<Kind> outcomes;         // of every step but the reloads
    std::vector<std::string> args_run;  // the arguments each command ran with
};

// 262144 characters, so two such parts and "end" make arguments of 524291 characters that must
// arrive unchanged.
const std::string big(262144, 'x');

class ArgumentParts : public ::testing::TestWithParam<PartsCase> {};

TEST_P(ArgumentParts, join_the_command_that_follows_them_unless_dropped) {
    const PartsCase& test = GetParam();
    Fixture fixture;
    std::vector<Kind> outcomes;
    // Counts only the commands that were queued, as parts and refusals bring no answer and waiting
    // for one would run into the deadline.
    std::size_t queued = 0;
    for (const Step& step : test.steps) {
        if (const auto* part = std::get_if<Part>(&step)) {
            outcomes.push_back(fixture.part(part->text).kind);
        } else if (const auto* command = std::get_if<Command>(&step)) {
            const auto outcome = fixture.command(command->name, command->args);
            outcomes.push_back(outcome.kind);
            queued += outcome.kind == Kind::queued ? 1 : 0;
        } else if (std::holds_alternative<Reload>(step)) {
            fixture.channel().drop_parts();
        } else {
            // A message that was already refused reaches the channel as a Failure; its text must
            // come back unchanged in the outcome.
            const auto outcome = fixture.channel().receive(Failure{std::get<Refused>(step).why});
            EXPECT_EQ(outcome.failure, std::get<Refused>(step).why);
            outcomes.push_back(outcome.kind);
        }
    }
    // Every queued command must have been answered before ran() is read, or the last ones could be
    // missing from it.
    fixture.wait_for_answers(queued);
    EXPECT_EQ(outcomes, test.outcomes);
    std::vector<std::string> args_run;
    for (const auto& ran : fixture.ran())
        args_run.push_back(ran.args);
    EXPECT_EQ(args_run, test.args_run);
}

// In the first case {"data": and [1, and 2]} join in the order sent to {"data":[1,2]}. The case's
// name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentParts,
    ::testing::Values(
        PartsCase{"parts_join_the_next_command",
                  {Part{"{\"data\":"}, Part{"[1,"}, Command{"save_data", "2]}"}},
                  {Kind::part_taken, Kind::part_taken, Kind::queued},
                  {"{\"data\":[1,2]}"}},
        PartsCase{"parts_of_the_bridges_full_size_arrive_whole",
                  {Part{big}, Part{big}, Command{"save_data", "end"}},
                  {Kind::part_taken, Kind::part_taken, Kind::queued},
                  {big + big + "end"}},
        PartsCase{"parts_go_with_one_command_only",
                  {Part{"a"}, Command{"save_data", "b"}, Command{"load_data", "{}"}},
                  {Kind::part_taken, Kind::queued, Kind::queued},
                  {"ab", "{}"}},
        PartsCase{"a_reload_between_parts_drops_them",
                  {Part{"left by the old page"}, Reload{}, Command{"load_data", "{}"}},
                  {Kind::part_taken, Kind::queued},
                  {"{}"}},
        PartsCase{"a_refused_message_between_parts_drops_them",
                  {Part{"half"}, Refused{"Command refused: it did not come from the app"},
                   Command{"load_data", "{}"}},
                  {Kind::part_taken, Kind::refused, Kind::queued},
                  {"{}"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandChannel, answers_keep_the_order_of_their_commands_whichever_thread_runs_them) {
    // The first save is slow: the owner's commands behind it still wait their turn.
    Fixture fixture([](std::string_view command) {
        if (command == "save_data")
            std::this_thread::sleep_for(20ms);
    });
    // Owner and worker commands alternate, so an answer sent as soon as its command was done could
    // overtake the slow first save.
    const std::vector<std::string> commands = {"save_data", "plugin:app|version", "load_data",
                                               "plugin:opener|open_url", "save_data"};
    std::vector<std::uint64_t> tickets;
    for (const auto& name : commands) {
        const auto outcome = fixture.command(name);
        ASSERT_EQ(outcome.kind, Kind::queued);
        tickets.push_back(outcome.ticket);
    }
    fixture.wait_for_answers(commands.size());
    std::vector<std::uint64_t> answered;
    for (const auto& [ticket, answer] : fixture.answers())
        answered.push_back(ticket);
    EXPECT_EQ(answered, tickets);
    for (std::size_t i = 0; i < commands.size(); ++i)
        EXPECT_EQ(fixture.answers()[i].second, commands[i] + " {}");
    // An owner's command may run after a later workspace command has run on the worker; only its
    // answer waits for its turn.
    const auto ran = fixture.ran();
    ASSERT_EQ(ran.size(), commands.size());
    for (const auto& each : ran) {
        EXPECT_EQ(each.on_owner, command_place(each.command) == CommandPlace::owner)
            << each.command;
    }
}

TEST(CommandChannel, a_command_that_throws_is_answered_with_its_failure_and_the_next_one_runs) {
    Fixture fixture;
    ASSERT_EQ(fixture.command("throws").kind, Kind::queued);
    ASSERT_EQ(fixture.command("load_data").kind, Kind::queued);
    fixture.wait_for_answers(2);
    // The channel puts its own words before the exception's text and answers with a failure; the
    // leading "failed: " is added by the fixture's answer callback.
    EXPECT_EQ(fixture.answers()[0].second, "failed: Could not run the command: the command broke");
    EXPECT_EQ(fixture.answers()[1].second, "load_data {}");
}

TEST(CommandChannel, finish_counts_the_saves_it_dropped_and_refuses_later_commands) {
    // The promises and the flag are declared before the fixture because its hook holds references
    // to them; they are destroyed only after the channel's worker has stopped.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> started;
    std::atomic<bool> first{true};
    Fixture fixture([&](std::string_view) {
        // exchange returns the old value, so only the first command signals and blocks. A second
        // set_value on the same promise would throw.
        if (first.exchange(false)) {
            started.set_value();
            released.wait();
        }
    });
    ASSERT_EQ(fixture.command("save_data").kind, Kind::queued);
    // Waits until the first save is really running. Otherwise it could still be in the queue and
    // be counted among the waiting saves.
    started.get_future().wait();
    // Two saves and a load queue up behind the blocked save. Only the saves count, so both
    // saves_waiting and the dropped count are 2, not 3.
    for (const char* name : {"save_data", "load_data", "save_data"})
        ASSERT_EQ(fixture.command(name).kind, Kind::queued);
    EXPECT_EQ(fixture.channel().saves_waiting(), 2);

    // The first save can't end before release is set, so the 50 ms run out and finish has to
    // report it as still running, apart from the two it dropped.
    const auto unfinished = fixture.channel().finish(std::chrono::steady_clock::now() + 50ms);
    EXPECT_EQ(unfinished.dropped, 2U);
    EXPECT_TRUE(unfinished.running);
    const auto late = fixture.command("save_data");
    EXPECT_EQ(late.kind, Kind::refused);
    EXPECT_EQ(late.failure, "Could not run the command: the window is closing");
    // Lets the blocked save go on before the fixture is destroyed, as the channel's worker can't
    // stop while the hook is still waiting.
    release.set_value();
}

}  // namespace
}  // namespace veltrow
