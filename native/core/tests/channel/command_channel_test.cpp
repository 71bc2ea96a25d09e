/*
 * Checks how commands that arrive as messages are read, joined from their parts, run on one of two
 * threads and answered in order. Where Fixture is used, the test thread plays the owner: messages
 * go in through receive, the wake callback raises a counter under a mutex, and take_answers then
 * hands the answers over on the test thread. Two tables cover the joining of parts and the reading
 * of a message's members; the other tests cover places, answer order, a throwing command, closing,
 * and the workspace kept while no save has stored it. Tests that must look at a running command
 * hold it with promises, so the state they check has been reached when they look.
 */
#include "veltrow/channel/command_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <ostream>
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
    // One run of a command, noted before it answers or throws; on_owner comes from comparing
    // thread ids, not from asking the channel where it meant to run it.
    struct Ran {
        std::string command;
        std::string args;
        bool on_owner = false;
    };

    // The three main callbacks run a command, take its answer and wake the owner. They capture
    // this, so a Fixture must stay where it was built.
    explicit Fixture(std::function<void(std::string_view)> before_run = {})
        : before_run_(std::move(before_run)),
          channel_(
              [this](std::string_view command, std::string_view args) -> Result<std::string> {
                  // Called before the mutex is taken. A hook may sleep or block, and with the lock
                  // held it would also stop ran() and the wake callback, which need the same
                  // mutex.
                  if (before_run_)
                      before_run_(command);
                  std::lock_guard lock(mutex_);
                  ran_.push_back({std::string(command), std::string(args),
                                  std::this_thread::get_id() == owner_});
                  // The command is already in ran_ by now, and the lock is released as the
                  // exception unwinds.
                  if (command == "throws")
                      throw std::runtime_error("the command broke");
                  return std::string(command) + " " + std::string(args);
              },
              [this](std::uint64_t ticket, const Result<std::string>& answer) {
                  // No lock is taken, since wait_for_answers reads answers_ without one. This
                  // callback must therefore run on the test thread, within take_answers. A failure
                  // is kept as text behind "failed: ", so that answers of both sorts compare as
                  // plain strings.
                  answers_.emplace_back(ticket,
                                        answer ? answer.value() : "failed: " + answer.error());
              },
              [this] {
                  // The count is kept besides the notification because a wake may come before the
                  // owner waits; a bare notify_one would then be lost.
                  std::lock_guard lock(mutex_);
                  ++wakes_;
                  woken_.notify_one();
              },
              [](const std::string&) {}) {}

    CommandChannel& channel() { return channel_; }

    // Sends a command as one message, under the next id.
    CommandChannel::Outcome command(std::string name, std::string args = "{}") {
        // Index 0 together with last set to true makes this message a whole command. The counter
        // goes up before it is used, so the first id is 1.
        return channel_.receive(
            ChannelMessage{++last_id_, std::move(name), 0, true, std::move(args)});
    }
    // An id greater than every one sent so far.
    std::uint64_t new_id() { return ++last_id_; }
    // Lets a test choose the id itself, even one that goes backwards. The greatest id is
    // remembered, not the latest: after 5 and then 4, last_id_ stays 5 and new_id gives 6.
    CommandChannel::Outcome send(ChannelMessage message) {
        last_id_ = std::max(last_id_, message.id);
        return channel_.receive(std::move(message));
    }

    // Takes answers as the owner does until `count` have come, or fails after 10 s.
    void wait_for_answers(std::size_t count) {
        // One deadline covers the whole wait; it does not start again with each wake.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // A wake does not say how many answers are ready, so the size is looked at again after
        // every take.
        while (answers_.size() < count) {
            {
                std::unique_lock lock(mutex_);
                // A failed ASSERT leaves only this function; the calling test goes on with the
                // answers that did come.
                ASSERT_TRUE(woken_.wait_until(lock, deadline, [this] { return wakes_ > 0; }))
                    << answers_.size() << " of " << count << " answers came";
                // Reset under the lock and before the answers are taken: a wake that comes during
                // take_answers raises the count again, and the next turn of the loop sees it. The
                // inner scope ends here so that the lock is not held while owner commands run and
                // lock the same mutex.
                wakes_ = 0;
            }
            channel_.take_answers();
        }
    }

    // Gives a copy, because the worker may add to ran_ as soon as the lock is released.
    std::vector<Ran> ran() {
        std::lock_guard lock(mutex_);
        return ran_;
    }
    // Gives a reference without a lock, for the test thread only; a later take may move the
    // elements it refers to.
    const std::vector<std::pair<std::uint64_t, std::string>>& answers() const { return answers_; }

  private:
    std::function<void(std::string_view)> before_run_;
    // Set by the thread that builds the fixture, which must therefore be the one that takes the
    // answers.
    std::thread::id owner_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::condition_variable woken_;
    // Wakes since the owner last looked; guarded by mutex_, as ran_ is.
    int wakes_ = 0;
    std::vector<Ran> ran_;
    // Pairs of ticket and answer text in the order they were handed over; touched by the test
    // thread alone.
    std::vector<std::pair<std::uint64_t, std::string>> answers_;
    std::uint64_t last_id_ = 0;
    CommandChannel channel_;  // last, so that its worker stops before the rest goes
};

// The place depends on the name alone, so it can be checked without a channel.
TEST(CommandPlace, workspace_commands_run_on_the_worker_and_the_rest_on_the_owner) {
    EXPECT_EQ(command_place("load_data"), CommandPlace::worker);
    EXPECT_EQ(command_place("save_data"), CommandPlace::worker);
    EXPECT_EQ(command_place("plugin:opener|open_url"), CommandPlace::owner);
    EXPECT_EQ(command_place("plugin:app|version"), CommandPlace::owner);
    // The name is compared whole: one trailing space makes it a different name, which falls to the
    // owner.
    EXPECT_EQ(command_place("save_data "), CommandPlace::owner);
}

// One step of what reaches the channel: a part or a last message of a command, a reload of the
// page, or a message that could not be read.
struct Part {
    std::uint64_t id;
    std::uint64_t index;
    std::string text;
    // The default keeps the rows short; a row names the command only where the name matters to it.
    std::string command = "save_data";
};
// Has the same members as Part. The type alone decides whether the message is sent with its last
// flag set.
struct Last {
    std::uint64_t id;
    std::uint64_t index;
    std::string text;
    std::string command = "save_data";
};
// Becomes a call of drop_parts, which has no outcome, so it adds nothing to a row's expected
// outcomes.
struct Reload {};
// Handed to the channel as a Failure in place of a message. It does have an outcome: a refusal
// that carries this text.
struct Unreadable {
    std::string why;
};
using Step = std::variant<Part, Last, Reload, Unreadable>;

// What became of a step that is a message.
struct Then {
    Kind kind;
    // Empty unless the step was refused. It takes part in the comparison, so an accepted message
    // must also come back with an empty failure.
    std::string failure = {};
    // Lets EXPECT_EQ compare whole vectors of outcomes, so a missing or extra outcome fails as
    // well as a wrong one.
    bool operator==(const Then&) const = default;
};
const Then taken{Kind::part_taken};
const Then queued{Kind::queued};
// Refusals are compared by their full text, because the text is what tells one reason for refusing
// from another.
Then refused(std::string failure) {
    return {Kind::refused, std::move(failure)};
}

// GoogleTest finds its printers for a type by this name.
void PrintTo(const Then& then, std::ostream* out) {  // NOLINT(readability-identifier-naming)
    *out << (then.kind == Kind::part_taken ? "taken"
             : then.kind == Kind::queued   ? "queued"
                                           : "refused: " + then.failure);
}

// A row of steps with what must come of them. The row passes only if the outcomes and the runs
// both match.
struct PartsCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    std::vector<Step> steps;
    std::vector<Then> outcomes;    // of every step but the reloads
    std::vector<std::string> ran;  // each command run, in order: its name, a space, its arguments
};

// Prints the name alone; otherwise a failing row could print argument texts of several hundred
// thousand characters.
void PrintTo(const PartsCase& test, std::ostream* out) {  // NOLINT(readability-identifier-naming)
    *out << test.name;
}

// 256 KiB of one letter. The row that sends it twice and then "end" expects 2 × 262144 + 3 =
// 524291 characters of arguments.
const std::string big(262144, 'x');
// These three texts name save_data, the default command of the steps; rows that refuse another
// command spell out its text themselves.
const std::string out_of_order = "Could not run save_data: its arguments arrived out of order";
const std::string overtaken =
    "Could not run save_data: a later command began before its last message";
const std::string used = "Could not run save_data: its sequence id was already used";

// Adds nothing to its base; it only ties the test below to the table of rows.
class ArgumentParts : public ::testing::TestWithParam<PartsCase> {};

// After every row's steps, a command in two parts under a new id must run with exactly its own
// arguments: nothing the row left behind may stick to it.
TEST_P(ArgumentParts, join_only_their_own_command_and_leave_nothing_for_the_next) {
    // Every row gets its own fixture and so its own channel, which has seen no id yet.
    const PartsCase& test = GetParam();
    Fixture fixture;
    std::vector<Then> outcomes;
    std::size_t queued_count = 0;
    // Records what became of a message and counts the queued ones. Only those are answered, so the
    // count tells how many answers to wait for later.
    const auto note = [&](const CommandChannel::Outcome& outcome) {
        outcomes.push_back({outcome.kind, outcome.failure});
        queued_count += outcome.kind == Kind::queued ? 1 : 0;
    };
    for (const Step& step : test.steps) {
        if (const auto* part = std::get_if<Part>(&step)) {
            note(fixture.send({part->id, part->command, part->index, false, part->text}));
        } else if (const auto* last = std::get_if<Last>(&step)) {
            note(fixture.send({last->id, last->command, last->index, true, last->text}));
        } else if (std::holds_alternative<Reload>(step)) {
            // Drops the parts and also forgets the ids: the rows with a reload have id 1 refused
            // for its index instead of as used, or accepted after id 5.
            fixture.channel().drop_parts();
        } else {
            const auto& why = std::get<Unreadable>(step).why;
            // Unlike a reload this keeps the ids: in the last row the rest of command 1 is then
            // refused because its id was already used.
            note(fixture.channel().receive(Failure{why}));
        }
    }
    // An EXPECT and not an ASSERT, so that a row with a wrong outcome still goes on to show what
    // it left behind.
    EXPECT_EQ(outcomes, test.outcomes);

    // Greater than every id in the row, so the closing command cannot be refused for its id. In
    // the reload row with ids 5 and 1 it is 6.
    const std::uint64_t next = fixture.new_id();
    // Sent in two parts on purpose, since leftover text would show up in the joining: the parts
    // {"next": and true} must give exactly {"next":true}.
    EXPECT_EQ(fixture.send({next, "save_data", 0, false, R"({"next":)"}).kind, Kind::part_taken);
    const auto after = fixture.send({next, "save_data", 1, true, "true}"});
    EXPECT_EQ(after.kind, Kind::queued) << after.failure;
    // One more than the row queued, for the closing command just sent.
    fixture.wait_for_answers(queued_count + 1);

    // Each command answers with its name and arguments, in the order the commands were queued.
    std::vector<std::string> ran;
    for (const auto& [ticket, answer] : fixture.answers())
        ran.push_back(answer);
    // The closing command was queued last, so its answer belongs at the end. Text from an orphan,
    // or a refused command that ran after all, would make the lists differ.
    std::vector<std::string> expected = test.ran;
    expected.emplace_back(R"(save_data {"next":true})");
    EXPECT_EQ(ran, expected);
}

// The rows rest on a few rules. Only one command is joined at a time, and a newer id drops the
// older one's parts for good: with ids 1 and 2 interleaved, part 1/0 and part 2/0 are taken, part
// 1/1 is refused as overtaken, the last message 2/1 runs "bd", and 1/2 is refused too. A message
// out of place ends its command and uses up the id: after indexes 0 and 2, index 3 is refused as
// used. An older message is refused alone, without harm to the parts being joined.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentParts,
    ::testing::Values(
        // What is accepted.
        PartsCase{"parts_join_their_last_message",
                  {Part{1, 0, R"({"data":)"}, Part{1, 1, "[1,"}, Last{1, 2, "2]}"}},
                  {taken, taken, queued},
                  {R"(save_data {"data":[1,2]})"}},
        PartsCase{"parts_of_the_bridges_full_size_arrive_whole",
                  {Part{1, 0, big}, Part{1, 1, big}, Last{1, 2, "end"}},
                  {taken, taken, queued},
                  {"save_data " + big + big + "end"}},
        PartsCase{"commands_alone_run_with_their_own_arguments",
                  {Last{1, 0, "{}", "load_data"}, Last{2, 0, R"({"a":1})", "plugin:app|version"}},
                  {queued, queued},
                  {"load_data {}", R"(plugin:app|version {"a":1})"}},
        PartsCase{"ids_start_anywhere_and_need_only_increase",
                  {Last{0, 0, "{}", "load_data"}, Last{9, 0, "{}", "load_data"},
                   Last{1700000000000001, 0, "{}", "load_data"}},
                  {queued, queued, queued},
                  {"load_data {}", "load_data {}", "load_data {}"}},
        PartsCase{"parts_go_with_one_command_only",
                  {Part{1, 0, "a"}, Last{1, 1, "b"}, Last{2, 0, "{}", "load_data"}},
                  {taken, queued, queued},
                  {"save_data ab", "load_data {}"}},
        // A command whose sending broke off.
        PartsCase{"orphan_parts_do_not_join_the_next_command",
                  {Part{1, 0, R"({"data":[)"}, Part{1, 1, "1,"}, Last{2, 0, "{}", "load_data"}},
                  {taken, taken, queued},
                  {"load_data {}"}},
        PartsCase{"the_orphaned_command_can_never_run",
                  {Part{1, 0, "half"}, Last{2, 0, "{}", "load_data"}, Last{1, 1, "rest"}},
                  {taken, queued, refused(overtaken)},
                  {"load_data {}"}},
        PartsCase{"parts_of_a_newer_command_replace_the_orphan",
                  {Part{1, 0, "old "}, Part{2, 0, "new "}, Last{2, 1, "parts"}},
                  {taken, taken, queued},
                  {"save_data new parts"}},
        PartsCase{"a_newer_command_refused_at_its_start_still_drops_the_orphan",
                  {Part{1, 0, "a"}, Last{2, 1, "b"}, Last{1, 1, "c"}},
                  {taken, refused(out_of_order), refused(overtaken)},
                  {}},
        PartsCase{"an_older_part_between_a_commands_parts_is_refused_alone",
                  {Part{2, 0, "b"}, Part{1, 0, "a"}, Last{2, 1, "d"}},
                  {taken, refused(overtaken), queued},
                  {"save_data bd"}},
        PartsCase{
            "parts_of_two_ids_interleaved",
            {Part{1, 0, "a"}, Part{2, 0, "b"}, Part{1, 1, "c"}, Last{2, 1, "d"}, Last{1, 2, "e"}},
            {taken, taken, refused(overtaken), queued, refused(overtaken)},
            {"save_data bd"}},
        // Messages out of place within their command.
        PartsCase{"a_skipped_index",
                  {Part{1, 0, "a"}, Part{1, 2, "c"}, Last{1, 3, "d"}},
                  {taken, refused(out_of_order), refused(used)},
                  {}},
        PartsCase{"a_repeated_index",
                  {Part{1, 0, "a"}, Part{1, 0, "a"}, Last{1, 1, "b"}},
                  {taken, refused(out_of_order), refused(used)},
                  {}},
        PartsCase{"a_last_message_that_skips_an_index",
                  {Part{1, 0, "a"}, Last{1, 2, "c"}},
                  {taken, refused(out_of_order)},
                  {}},
        PartsCase{"a_last_message_that_repeats_an_index",
                  {Part{1, 0, "a"}, Part{1, 1, "b"}, Last{1, 1, "c"}},
                  {taken, taken, refused(out_of_order)},
                  {}},
        PartsCase{"a_last_message_under_another_name",
                  {Part{1, 0, "{"}, Last{1, 1, "}", "load_data"}},
                  {taken, refused("Could not run load_data: its parts were sent for save_data")},
                  {}},
        PartsCase{
            "a_part_under_another_name",
            {Part{1, 0, "{"}, Part{1, 1, "x", "plugin:app|version"}, Last{1, 2, "}"}},
            {taken, refused("Could not run plugin:app|version: its parts were sent for save_data"),
             refused(used)},
            {}},
        PartsCase{"a_last_message_without_parts_but_a_later_index",
                  {Last{1, 3, "{}"}},
                  {refused(out_of_order)},
                  {}},
        PartsCase{"a_first_part_with_a_later_index",
                  {Part{1, 2, "x"}, Last{1, 3, "y"}},
                  {refused(out_of_order), refused(used)},
                  {}},
        // Ids that do not increase.
        PartsCase{"a_decreasing_id",
                  {Last{5, 0, "{}", "load_data"}, Last{4, 0, "{}", "load_data"}},
                  {queued, refused("Could not run load_data: a later command began before its last "
                                   "message")},
                  {"load_data {}"}},
        PartsCase{"a_repeated_id",
                  {Last{5, 0, "{}"}, Last{5, 0, "{}"}},
                  {queued, refused(used)},
                  {"save_data {}"}},
        PartsCase{"a_part_after_its_command_ran",
                  {Part{1, 0, "a"}, Last{1, 1, "b"}, Part{1, 2, "c"}},
                  {taken, queued, refused(used)},
                  {"save_data ab"}},
        // The page goes, or a message cannot be read.
        PartsCase{"a_reload_between_parts_drops_them",
                  {Part{1, 0, "left by the old page"}, Reload{}, Last{1, 1, "rest"}},
                  {taken, refused(out_of_order)},
                  {}},
        PartsCase{"after_a_reload_ids_start_afresh",
                  {Last{5, 0, "{}", "load_data"}, Reload{}, Last{1, 0, "{}", "load_data"}},
                  {queued, queued},
                  {"load_data {}", "load_data {}"}},
        PartsCase{"an_unreadable_message_between_parts_drops_them",
                  {Part{1, 0, "half"},
                   Unreadable{"Commands are only accepted from the application's own page"},
                   Last{1, 1, "rest"}},
                  {taken, refused("Commands are only accepted from the application's own page"),
                   refused(used)},
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

// One message as its separate members, with the result that reading it must give.
struct ReadCase {
    const char* name;
    // In the order id, command, index, last, part, args, as the rows show. Numbers are doubles, so
    // whole numbers have to be recognised.
    MessageMembers members;
    // The alternative held also decides which branch of the test runs.
    std::variant<ChannelMessage, std::string> read;  // the message, or the failure text
};

void PrintTo(const ReadCase& test, std::ostream* out) {  // NOLINT(readability-identifier-naming)
    *out << test.name;
}

// Needs no channel: reading looks at one message by itself, so the rows know nothing of earlier
// ids or parts.
class ReadMessage : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadMessage, takes_members_of_their_types_only) {
    const ReadCase& test = GetParam();
    const auto read = read_channel_message(test.members);
    if (const auto* expected = std::get_if<ChannelMessage>(&test.read)) {
        // An ASSERT, since the lines below use the value, which is there only after a success.
        ASSERT_TRUE(read.ok()) << read.error();
        EXPECT_EQ(read.value().id, expected->id);
        EXPECT_EQ(read.value().command, expected->command);
        EXPECT_EQ(read.value().index, expected->index);
        EXPECT_EQ(read.value().last, expected->last);
        EXPECT_EQ(read.value().text, expected->text);
    } else {
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error(), std::get<std::string>(test.read));
        // Whatever is wrong with the members, the failure is of the same kind; only the text tells
        // the cases apart.
        EXPECT_EQ(read.kind(), FailureKind::invalid_input);
    }
}

using namespace std::string_literals;
// A member that is not in the message at all, reported as "has no member". This differs from an
// empty text: a part of "" is accepted.
const MessageValue absent = NoValue{};
// A member that is there but holds none of the types a message uses. The rows let it stand for
// null and for an object, and both are reported as "not text".
const MessageValue other = OtherValue{};
// This is 2^53 - 1. From 2^53 on a double no longer tells neighbouring whole numbers apart, as
// 2^53 + 1 rounds to 2^53, so two different ids could look the same. The row that adds 1 expects a
// refusal already at 2^53.
constexpr double largest_exact = 9007199254740991.0;
// The end that failures of "id" and "index" share; the rows put the command and the member's name
// before it.
const std::string not_whole = " of its message is not a whole number of zero or more";

// The last flag decides which text is wanted: true needs "args", false needs "part", and carrying
// both is refused either way. Nothing is converted, so an id given as the text "7" is refused like
// -1 or 1.5. A failure names the command once that could be read, and says "the command" where the
// name itself is missing or not text.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadMessage,
    ::testing::Values(
        ReadCase{"a_part",
                 {7.0, "save_data"s, 0.0, false, "abc"s, absent},
                 ChannelMessage{7, "save_data", 0, false, "abc"}},
        ReadCase{"a_last_message",
                 {7.0, "save_data"s, 2.0, true, absent, "{}"s},
                 ChannelMessage{7, "save_data", 2, true, "{}"}},
        ReadCase{"an_empty_part",
                 {1.0, "save_data"s, 3.0, false, ""s, absent},
                 ChannelMessage{1, "save_data", 3, false, ""}},
        ReadCase{"the_largest_exact_id_and_index",
                 {largest_exact, "load_data"s, largest_exact, true, absent, "{}"s},
                 ChannelMessage{9007199254740991, "load_data", 9007199254740991, true, "{}"}},
        ReadCase{"no_command",
                 {1.0, absent, 0.0, true, absent, "{}"s},
                 R"(Could not run the command: its message has no member "command")"s},
        ReadCase{"a_command_that_is_not_text",
                 {1.0, 3.0, 0.0, true, absent, "{}"s},
                 R"(Could not run the command: the member "command" of its message is not text)"s},
        ReadCase{"a_null_command",
                 {1.0, other, 0.0, true, absent, "{}"s},
                 R"(Could not run the command: the member "command" of its message is not text)"s},
        ReadCase{"no_id",
                 {absent, "save_data"s, 0.0, true, absent, "{}"s},
                 R"(Could not run save_data: its message has no member "id")"s},
        ReadCase{"an_id_given_as_text",
                 {"7"s, "save_data"s, 0.0, true, absent, "{}"s},
                 R"(Could not run save_data: the member "id")"s + not_whole},
        ReadCase{"a_negative_id",
                 {-1.0, "save_data"s, 0.0, true, absent, "{}"s},
                 R"(Could not run save_data: the member "id")"s + not_whole},
        ReadCase{"a_fractional_id",
                 {1.5, "save_data"s, 0.0, true, absent, "{}"s},
                 R"(Could not run save_data: the member "id")"s + not_whole},
        ReadCase{"an_id_that_is_not_a_number",
                 {std::nan(""), "save_data"s, 0.0, true, absent, "{}"s},
                 R"(Could not run save_data: the member "id")"s + not_whole},
        ReadCase{"an_infinite_id",
                 {std::numeric_limits<double>::infinity(), "save_data"s, 0.0, true, absent, "{}"s},
                 R"(Could not run save_data: the member "id")"s + not_whole},
        ReadCase{"an_id_beyond_exact_whole_numbers",
                 {largest_exact + 1, "save_data"s, 0.0, true, absent, "{}"s},
                 R"(Could not run save_data: the member "id")"s + not_whole},
        ReadCase{"no_index",
                 {1.0, "save_data"s, absent, true, absent, "{}"s},
                 R"(Could not run save_data: its message has no member "index")"s},
        ReadCase{"an_index_given_as_true_or_false",
                 {1.0, "save_data"s, true, true, absent, "{}"s},
                 R"(Could not run save_data: the member "index")"s + not_whole},
        ReadCase{"a_negative_index",
                 {1.0, "save_data"s, -2.0, true, absent, "{}"s},
                 R"(Could not run save_data: the member "index")"s + not_whole},
        ReadCase{"no_last",
                 {1.0, "save_data"s, 0.0, absent, absent, "{}"s},
                 R"(Could not run save_data: its message has no member "last")"s},
        ReadCase{
            "a_last_given_as_a_number",
            {1.0, "save_data"s, 0.0, 1.0, absent, "{}"s},
            R"(Could not run save_data: the member "last" of its message is not true or false)"s},
        ReadCase{"a_last_message_without_args",
                 {1.0, "save_data"s, 0.0, true, absent, absent},
                 R"(Could not run save_data: its message has no member "args")"s},
        ReadCase{"a_last_message_whose_args_are_an_object",
                 {1.0, "save_data"s, 0.0, true, absent, other},
                 R"(Could not run save_data: the member "args" of its message is not text)"s},
        ReadCase{"a_last_message_with_only_a_part",
                 {1.0, "save_data"s, 0.0, true, "abc"s, absent},
                 R"(Could not run save_data: its message has no member "args")"s},
        ReadCase{"a_part_without_its_text",
                 {1.0, "save_data"s, 0.0, false, absent, absent},
                 R"(Could not run save_data: its message has no member "part")"s},
        ReadCase{"a_part_whose_text_is_a_number",
                 {1.0, "save_data"s, 0.0, false, 5.0, absent},
                 R"(Could not run save_data: the member "part" of its message is not text)"s},
        ReadCase{"a_last_message_with_a_part_too",
                 {1.0, "save_data"s, 1.0, true, "abc"s, "{}"s},
                 R"(Could not run save_data: its message carries both "part" and "args")"s},
        ReadCase{"a_part_with_args_too",
                 {1.0, "save_data"s, 0.0, false, "abc"s, "{}"s},
                 R"(Could not run save_data: its message carries both "part" and "args")"s}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandChannel, answers_keep_the_order_of_their_commands_whichever_thread_runs_them) {
    // The first save is slow: the owner's commands behind it still wait their turn.
    Fixture fixture([](std::string_view command) {
        // Delays both saves, the first and the fifth command, and so leaves the commands in
        // between time to overtake the first if order were not kept.
        if (command == "save_data")
            std::this_thread::sleep_for(20ms);
    });
    // The places alternate between worker and owner, so each neighbouring pair crosses from one
    // thread to the other.
    const std::vector<std::string> commands = {"save_data", "plugin:app|version", "load_data",
                                               "plugin:opener|open_url", "save_data"};
    // Tickets are kept in the order of sending. The answers must bring back the same list,
    // whatever order the commands ran in.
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
    // Tickets in order are not enough: each answer must also belong to the command at its place,
    // for instance "load_data {}" at index 2.
    for (std::size_t i = 0; i < commands.size(); ++i)
        EXPECT_EQ(fixture.answers()[i].second, commands[i] + " {}");
    // An owner's command may run after a later workspace command has run on the worker; only its
    // answer waits for its turn.
    const auto ran = fixture.ran();
    // The runs are in the order they happened, which may differ from the order of sending, so each
    // is checked by its own name and not by its index.
    ASSERT_EQ(ran.size(), commands.size());
    for (const auto& each : ran) {
        EXPECT_EQ(each.on_owner, command_place(each.command) == CommandPlace::owner)
            << each.command;
    }
}

// The exception becomes an ordinary failed answer that keeps its place in the order, so the next
// command is still answered after it.
TEST(CommandChannel, a_command_that_throws_is_answered_with_its_failure_and_the_next_one_runs) {
    Fixture fixture;
    ASSERT_EQ(fixture.command("throws").kind, Kind::queued);
    ASSERT_EQ(fixture.command("load_data").kind, Kind::queued);
    fixture.wait_for_answers(2);
    // The text is built in three steps: the fixture puts "failed: " first, the channel adds "Could
    // not run the command: ", and the exception's own message ends it.
    EXPECT_EQ(fixture.answers()[0].second, "failed: Could not run the command: the command broke");
    EXPECT_EQ(fixture.answers()[1].second, "load_data {}");
}

TEST(CommandChannel, finish_counts_the_saves_it_dropped_and_refuses_later_commands) {
    // The promises and the flag are declared before the fixture, so they outlive the channel whose
    // worker uses them through the hook.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> started;
    std::atomic<bool> first{true};
    Fixture fixture([&](std::string_view) {
        // True for the first command only. Later ones must not block, and a second set_value on
        // the same promise would throw.
        if (first.exchange(false)) {
            started.set_value();
            released.wait();
        }
    });
    ASSERT_EQ(fixture.command("save_data").kind, Kind::queued);
    // Waits until the first save is really running. Without this it might still be in the queue
    // and be counted among the waiting ones.
    started.get_future().wait();
    for (const char* name : {"save_data", "load_data", "save_data"})
        ASSERT_EQ(fixture.command(name).kind, Kind::queued);
    // Two and not four: the running save no longer waits, and the load among the three queued
    // commands is not a save.
    EXPECT_EQ(fixture.channel().saves_waiting(), 2);

    // The first save is held past these 50 ms, so finish has to give up on it and report it as
    // still running.
    const auto unfinished = fixture.channel().finish(std::chrono::steady_clock::now() + 50ms);
    // Counts the two waiting saves; the dropped load is not part of the number.
    EXPECT_EQ(unfinished.dropped, 2U);
    EXPECT_TRUE(unfinished.running);
    // Refused by receive itself, so the caller learns it at once and no answer is to be waited
    // for.
    const auto late = fixture.command("save_data");
    EXPECT_EQ(late.kind, Kind::refused);
    EXPECT_EQ(late.failure, "Could not run the command: the window is closing");
    // Must come before the fixture is destroyed: its channel stops the worker, which is still
    // inside the held save.
    release.set_value();
}

// What a save carries stays unsaved until a save succeeds: while it runs, and after it failed.
TEST(CommandChannel, the_workspace_of_a_save_not_yet_stored_is_kept_as_unsaved) {
    // Here release lets the held save go on and holding tells that it has begun, so the test can
    // look between the two.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> holding;
    std::mutex mutex;
    std::condition_variable wake;
    bool woken = false;
    // Changed by the answer callback and read by wait_for, both on the test thread, so it needs no
    // lock; woken is set from other threads and does.
    int answers = 0;
    CommandChannel channel(
        [&](std::string_view, std::string_view args) -> Result<std::string> {
            // Compares the whole text, so only the first save is held and holding is set just
            // once.
            if (args == "{\"hold\":1}") {
                holding.set_value();
                released.wait();
            }
            // Chosen by the arguments, so that the test decides for each save whether it fails.
            if (args.find("refuse") != std::string_view::npos)
                return Failure{"Could not save Veltrow data: database is locked"};
            return std::string("null");
        },
        [&](std::uint64_t, const Result<std::string>&) { ++answers; },
        [&] {
            std::lock_guard lock(mutex);
            woken = true;
            wake.notify_one();
        },
        [](const std::string&) {});
    // Takes answers as the owner does until `count` have come.
    const auto wait_for = [&](int count) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (answers < count) {
            {
                std::unique_lock lock(mutex);
                ASSERT_TRUE(wake.wait_until(lock, deadline, [&] { return woken; }));
                // Cleared before the answers are taken, so that a wake during the taking is not
                // lost.
                woken = false;
            }
            channel.take_answers();
        }
    };
    // Shared by the saves and the load further down: ids must go on increasing across all
    // commands, or receive refuses them.
    std::uint64_t id = 0;
    const auto save = [&](std::string args) {
        return channel.receive(ChannelMessage{++id, "save_data", 0, true, std::move(args)});
    };

    // Before the first save there is nothing to keep, which is told by an empty optional and not
    // by an empty text.
    EXPECT_EQ(channel.unsaved(), std::nullopt);
    ASSERT_EQ(save("{\"hold\":1}").kind, Kind::queued);
    // Returns once the save is inside its command, so the next check sees a running save and not
    // merely a queued one.
    holding.get_future().wait();
    // What is kept is the arguments text exactly as it was sent.
    EXPECT_EQ(channel.unsaved(), "{\"hold\":1}") << "a save still running";
    release.set_value();
    // The answer is awaited before looking, since a save that has only been released may not have
    // ended yet.
    wait_for(1);
    EXPECT_EQ(channel.unsaved(), std::nullopt) << "a save that succeeded";
    ASSERT_EQ(save("{\"refuse\":2}").kind, Kind::queued);
    wait_for(2);
    EXPECT_EQ(channel.unsaved(), "{\"refuse\":2}") << "a save that failed";
    // Another command leaves it as it is; the next save that succeeds clears it.
    ASSERT_EQ(channel.receive(ChannelMessage{++id, "load_data", 0, true, "{}"}).kind, Kind::queued);
    wait_for(3);
    // The load succeeded, but only a save that succeeds shows that the workspace has been stored.
    EXPECT_EQ(channel.unsaved(), "{\"refuse\":2}");
    ASSERT_EQ(save("{\"fine\":3}").kind, Kind::queued);
    wait_for(4);
    // The newer save carries a workspace that replaces the failed one, so its success clears what
    // the failure had left.
    EXPECT_EQ(channel.unsaved(), std::nullopt);
}

}  // namespace
}  // namespace veltrow
