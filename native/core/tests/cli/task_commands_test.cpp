/*
 * Runs command lines for tasks from parsing to printed output against a store in a test home, and
 * checks exit status, both output streams and what is stored afterwards. Most tests seed the same
 * small workspace, run one or more commands and compare the result with an expected copy edited by
 * hand. The clock stands at a fixed instant, so words such as today and tomorrow, and the
 * completion dates, have known values. Where a command must change nothing, the database's bytes
 * and the backups are compared before and after.
 */
#include "veltrow/cli/task_commands.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "veltrow/cli/command_line.h"
#include "veltrow/escaping.h"
#include "veltrow/exchange/codec.h"
#include "veltrow/store/backup.h"

namespace veltrow {
namespace {

using testing::project;
using testing::task;

// Noon UTC on 2026-12-18: the same local day wherever the tests run.
constexpr std::int64_t test_now = 1797595200000;

// The workspace the commands meet: two projects, tasks open and done, one overdue.
AppData home_workspace() {
    // The tests rely on these positions: t-1 to t-4 sit at indices 0 to 3, and p-home is the first
    // project. Seen from the fixed clock, t-1 is due tomorrow, t-4 is overdue, t-2 is done and t-3
    // has no date.
    AppData workspace;
    workspace.projects = {project("p-home", "Home"), project("p-work", "Work")};
    workspace.tasks = {task("t-1", "p-work", "Write report"), task("t-2", "p-home", "Buy milk"),
                       task("t-3", "p-work", "Call Ana"), task("t-4", "p-home", "Pay rent")};
    workspace.tasks[0].due_date = "2026-12-19";
    workspace.tasks[1].completed = true;
    // Differs from the fixed clock's day, so a command that stamped this task again would show.
    workspace.tasks[1].completed_at = "2026-12-01T08:00:00.000Z";
    // The word "offsite" stands in the note and not in a title, which lets a search prove that it
    // reads notes.
    workspace.tasks[2].note = "about the offsite";
    workspace.tasks[3].due_date = "2026-12-01";
    workspace.tasks[3].priority = "high";
    return workspace;
}

class TaskCommandsTest : public testing::HomeTest {
  protected:
    // Takes the path of a real start: parse first, then run with string streams in place of the
    // terminal. A line that does not parse gives exit_usage and never reaches the store; a parsed
    // line that fails later gives the status of run_without_window.
    testing::CommandOutcome run(const std::vector<std::string_view>& arguments,
                                bool colour = false) const {
        auto parsed = parse_command_line(arguments);
        if (!parsed) {
            return {exit_usage, "", parsed.error() + "\n"};
        }
        // The random source counts up, so two tasks made within the same standing millisecond
        // still get different draws. It changes draws_ from a const method, which is why that
        // field is mutable.
        CommandEnvironment environment{.clock = {.now_milliseconds = [] { return test_now; },
                                                 .random = [this] { return ++draws_; }},
                                       .colour = colour};
        std::ostringstream out;
        std::ostringstream err;
        const int status =
            run_without_window(parsed.value(), lookup(), "1.0.0", out, err, environment);
        return {status, out.str(), err.str()};
    }

    // Everything a command could change: the database's bytes and the backups folder.
    std::pair<std::string, std::map<std::string, std::string>> snapshot() const {
        return {testing::file_bytes(database()),
                testing::folder_contents(data_dir() / backups_directory_name)};
    }

    // The clock stands still; each new identifier still gets a draw of its own.
    mutable std::uint64_t draws_ = 0;
};

TEST_F(TaskCommandsTest, TheOptionsOfTheTaskCommandsAreReadOrRefusedAsUsageErrors) {
    struct Case {
        std::vector<std::string_view> arguments;
        std::string failure;  // empty when the line parses
    };
    // The cases cover missing values, pairs that exclude each other, repeated options, bad values
    // and options used with the wrong action. The allowed formats depend on the action: text is
    // fine for --list but refused for --export. An unknown priority is refused here, while a bad
    // day or project name passes the parser and fails when the command runs.
    const std::vector<Case> cases = {
        {{"--new", "Buy milk", "--project", "Home", "--due", "today", "--priority", "high",
          "--note", "2 litres"},
         ""},
        {{"--priority", "low", "--new", "x"}, ""},
        {{"--list", "--project", "p-home", "--open", "--due", "overdue", "--search", "rent",
          "--format", "json"},
         ""},
        {{"--list", "--done", "--format", "text"}, ""},
        {{"--complete", "task-1"}, ""},
        {{"--reopen", "--list"}, ""},  // an id is whatever follows, as a PATH is
        {{"--projects"}, ""},
        {{"--new"}, "veltrow: --new needs a TITLE (see veltrow --help)"},
        {{"--complete"}, "veltrow: --complete needs an ID (see veltrow --help)"},
        {{"--list", "--project"}, "veltrow: --project needs a NAME (see veltrow --help)"},
        {{"--new", "a", "--list"},
         "veltrow: --new and --list cannot be combined (see veltrow --help)"},
        {{"--list", "--open", "--done"},
         "veltrow: --open and --done cannot be combined (see veltrow --help)"},
        {{"--list", "--due", "today", "--due", "overdue"},
         "veltrow: --due is given twice (see veltrow --help)"},
        {{"--new", "a", "--priority", "urgent"},
         "veltrow: --priority takes low, medium or high (see veltrow --help)"},
        {{"--list", "--format", "ics"},
         "veltrow: --format takes text or json with --list (see veltrow --help)"},
        {{"--export", "-", "--format", "text"},
         "veltrow: --format takes ics or json (see veltrow --help)"},
        {{"--new", "a", "--search", "b"},
         "veltrow: --search goes with --list only (see veltrow --help)"},
        {{"--list", "--note", "b"}, "veltrow: --note goes with --new only (see veltrow --help)"},
        {{"--complete", "t", "--project", "Home"},
         "veltrow: --project goes with --new or --list only (see veltrow --help)"},
        {{"--open"}, "veltrow: --open goes with --list only (see veltrow --help)"},
        {{"--new", "a", "b"}, "veltrow: unexpected argument b (see veltrow --help)"},
    };
    for (const Case& c : cases) {
        std::string label;
        for (std::string_view argument : c.arguments) {
            label.append(argument).append(" ");
        }
        auto parsed = parse_command_line(c.arguments);
        // An accepted line yields an empty string, so one comparison covers both outcomes.
        EXPECT_EQ(parsed ? std::string() : parsed.error(), c.failure) << label;
    }
    auto parsed = parse_command_line({"--new", "Buy milk", "--project", "Home", "--due", "today",
                                      "--priority", "high", "--note", "2 litres"});
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed.value().action, Action::new_task);
    EXPECT_EQ(parsed.value().new_task.title, "Buy milk");
    EXPECT_EQ(parsed.value().new_task.project, "Home");
    EXPECT_EQ(parsed.value().new_task.priority, "high");
    EXPECT_EQ(parsed.value().new_task.note, "2 litres");
    // The day is stored beside new_task and not in it, since --list takes --due as well. It is
    // still the word "today": the parser does not turn it into a date.
    EXPECT_EQ(parsed.value().due, "today");
}

TEST_F(TaskCommandsTest, ANewTaskIsStoredInFrontWithItsFingerprintAndShownOnOneLine) {
    seed(home_workspace());
    // The blanks around the title are trimmed, while the line break inside the note must survive.
    const auto added = run({"--new", "  Plan offsite ", "--project", "Work", "--due", "tomorrow",
                            "--priority", "high", "--note", "rooms\nand food"});
    ASSERT_EQ(added.status, exit_success) << added.err;
    const AppData workspace = stored();
    // Four seeded tasks and the new one.
    ASSERT_EQ(workspace.tasks.size(), 5U);
    const Task& made = workspace.tasks.front();
    EXPECT_EQ(added.out, "veltrow: added \"Plan offsite\" to Work (" + made.id + ")\n");
    EXPECT_EQ(added.err, "");
    // The id holds a drawn part, so it is taken from the stored task and its fixed beginning is
    // checked separately below.
    Task expected = task(made.id, "p-work", "Plan offsite");
    expected.note = "rooms\nand food";
    expected.due_date = "2026-12-19";
    expected.priority = "high";
    expected.created_at = "2026-12-18T12:00:00.000Z";
    EXPECT_EQ(made, expected);
    EXPECT_TRUE(made.id.starts_with("task-1797595200000-")) << made.id;
    const AppData before = home_workspace();
    // The seeded tasks follow unchanged from index 1 on, in their old order.
    EXPECT_TRUE(std::equal(before.tasks.begin(), before.tasks.end(), workspace.tasks.begin() + 1));
    // The rows' positions run from 0 again, and the recorded fingerprint is the rows' own, so an
    // open window that compares it knows exactly what is stored.
    EXPECT_EQ(testing::query_text(database(),
                                  "SELECT group_concat(id, ' ') FROM (SELECT id FROM tasks ORDER "
                                  "BY position)"),
              made.id + " t-1 t-2 t-3 t-4");
    EXPECT_EQ(
        testing::query_text(database(), "SELECT min(position) || ' ' || max(position) FROM tasks"),
        "0 4");
    // Compares the recorded value with one computed from the rows just read, so a command that
    // wrote rows without updating the record would fail here.
    auto recorded = read_recorded_fingerprint(lookup());
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded.value(), fingerprint_of(workspace));

    // Without --project the task goes where the composer puts it in All tasks: the first project.
    const auto plain = run({"--new", "Buy bread"});
    ASSERT_EQ(plain.status, exit_success) << plain.err;
    EXPECT_EQ(stored().tasks.front().project_id, "p-home");
    EXPECT_EQ(stored().tasks.front().priority, "medium");
    EXPECT_EQ(stored().tasks.front().due_date, "");
}

TEST_F(TaskCommandsTest, CompletingAndReopeningChangeOneTaskAndNothingElse) {
    seed(home_workspace());
    const auto completed = run({"--complete", "t-3"});
    ASSERT_EQ(completed.status, exit_success) << completed.err;
    EXPECT_EQ(completed.out, "veltrow: completed \"Call Ana\" (t-3)\n");
    // The expected workspace starts as seeded and has one task edited; comparing it whole shows
    // that the other tasks and the projects stayed as they were.
    AppData expected = home_workspace();
    expected.tasks[2].completed = true;
    expected.tasks[2].completed_at = "2026-12-18T12:00:00.000Z";
    EXPECT_EQ(stored(), expected);

    // t-2 was done on 2026-12-01. Reopening must clear that date and not merely the flag.
    const auto reopened = run({"--reopen", "t-2"});
    ASSERT_EQ(reopened.status, exit_success) << reopened.err;
    EXPECT_EQ(reopened.out, "veltrow: reopened \"Buy milk\" (t-2)\n");
    expected.tasks[1].completed = false;
    expected.tasks[1].completed_at.reset();
    // expected still carries the completed t-3, so this also shows that the second command kept
    // the first one's change.
    EXPECT_EQ(stored(), expected);
    auto recorded = read_recorded_fingerprint(lookup());
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded.value(), fingerprint_of(expected));
}

TEST_F(TaskCommandsTest, ACommandThatChangesNothingWritesNothing) {
    seed(home_workspace());
    const auto before = snapshot();
    // Each command asks for the state its task already has. That counts as success, with a line
    // that says so.
    const std::vector<std::pair<std::vector<std::string_view>, std::string>> cases = {
        {{"--complete", "t-2"}, "veltrow: \"Buy milk\" was already done (t-2)\n"},
        {{"--reopen", "t-1"}, "veltrow: \"Write report\" was already open (t-1)\n"},
    };
    for (const auto& [arguments, line] : cases) {
        const auto outcome = run(arguments);
        EXPECT_EQ(outcome.status, exit_success) << outcome.err;
        EXPECT_EQ(outcome.out, line);
        // Equal bytes mean that the old completion date was not replaced and no backup was made
        // for the empty change.
        EXPECT_TRUE(snapshot() == before) << line;
    }
}

// Three changes fall on the same day of the fixed clock, so the first one makes a backup and the
// other two find it there.
TEST_F(TaskCommandsTest, TheFirstChangeOfTheDayIsBackedUpOnceAsAWindowsSaveIs) {
    seed(home_workspace());
    ASSERT_EQ(run({"--new", "One"}).status, exit_success);
    ASSERT_EQ(run({"--new", "Two"}).status, exit_success);
    ASSERT_EQ(run({"--complete", "t-1"}).status, exit_success);
    const auto backups = testing::folder_contents(data_dir() / backups_directory_name);
    ASSERT_EQ(backups.size(), 1U);
    // The single file must hold the seeded workspace. A backup taken after the first write would
    // contain the task "One" as well.
    EXPECT_EQ(
        read_database_file(data_dir() / backups_directory_name / backups.begin()->first).value(),
        home_workspace())
        << "the backup holds what was stored before the day's first change";
}

// These lines parse, so the failures come from looking at the workspace or the clock and end with
// exit_failure, not exit_usage.
TEST_F(TaskCommandsTest, BadInputFailsWithOneLineAndChangesNothing) {
    AppData workspace = home_workspace();
    // Two projects share a name, so that a name alone cannot choose between them and the failure
    // has to list their ids.
    workspace.projects.push_back(project("p-twin-1", "Twin"));
    workspace.projects.push_back(project("p-twin-2", "Twin"));
    seed(workspace);
    const auto before = snapshot();
    struct Case {
        std::vector<std::string_view> arguments;
        std::string err;
    };
    // 2027 is no leap year, so February 29 is no day in it. The word overdue works as a filter for
    // --list but names no day a new task could have. Control characters from the arguments are
    // printed as visible escapes: the raw strings hold a backslash and letters where the argument
    // held a tab or an escape byte, so the message cannot steer the terminal.
    const std::vector<Case> cases = {
        {{"--new", "x", "--project", "Hmoe"},
         R"(veltrow: could not add "x": no project is named "Hmoe"; the projects are: "Home", "Work", "Twin", "Twin")"},
        {{"--new", "x", "--project", "Twin"},
         R"(veltrow: could not add "x": more than one project is named "Twin"; give one of their ids: p-twin-1, p-twin-2)"},
        {{"--new", "x", "--due", "2027-02-29"},
         R"(veltrow: could not add "x": "2027-02-29" is no day; --due takes YYYY-MM-DD, today or tomorrow)"},
        {{"--new", "x", "--due", "next week"},
         R"(veltrow: could not add "x": "next week" is no day; --due takes YYYY-MM-DD, today or tomorrow)"},
        {{"--new", "x", "--due", "overdue"},
         R"(veltrow: could not add "x": "overdue" is no day; --due takes YYYY-MM-DD, today or tomorrow)"},
        {{"--new", " \t "}, R"(veltrow: could not add " \t ": the task's title is blank)"},
        {{"--new", ""}, R"(veltrow: could not add "": the task's title is blank)"},
        {{"--complete", "t-9"}, "veltrow: could not complete t-9: no task has this id"},
        {{"--reopen", "t-\x1b[2J"}, R"(veltrow: could not reopen t-\x1b[2J: no task has this id)"},
        {{"--list", "--project", "Nowhere"},
         R"(veltrow: could not list the tasks: no project is named "Nowhere"; the projects are: "Home", "Work", "Twin", "Twin")"},
        {{"--list", "--due", "2026-13-01"},
         R"(veltrow: could not list the tasks: "2026-13-01" is no day; --due takes YYYY-MM-DD, today, tomorrow or overdue)"},
    };
    for (const Case& c : cases) {
        const auto outcome = run(c.arguments);
        EXPECT_EQ(outcome.status, exit_failure) << c.err;
        EXPECT_EQ(outcome.out, "") << c.err;
        EXPECT_EQ(outcome.err, c.err + "\n");
        // Checked after each case, so the failing command is named and not just the last one.
        EXPECT_TRUE(snapshot() == before) << c.err;
    }
}

TEST_F(TaskCommandsTest, AStoreThatCannotBeUsedFailsEveryCommandAndIsLeftAsItWas) {
    // Two commands that write and two that read; both kinds must refuse an unusable store in the
    // same way.
    const std::vector<std::vector<std::string_view>> commands = {
        {"--new", "x"}, {"--complete", "t-1"}, {"--list"}, {"--projects"}};
    // No store yet: nothing is made, not even the data folder.
    for (const auto& arguments : commands) {
        const auto outcome = run(arguments);
        EXPECT_EQ(outcome.status, exit_failure) << arguments.front();
        EXPECT_NE(outcome.err.find("there is no Veltrow database at "), std::string::npos)
            << outcome.err;
        // The check stands inside the loop because a single command that made the folder would
        // change what the next one meets.
        EXPECT_FALSE(std::filesystem::exists(data_dir())) << arguments.front();
    }
    // A store of a later layout is refused, and stays as it was.
    seed(home_workspace());
    testing::exec_sql(database(), "PRAGMA user_version = 99");
    // Taken after the version was changed, so it holds the very bytes the refused commands must
    // leave alone.
    const auto before = snapshot();
    for (const auto& arguments : commands) {
        const auto outcome = run(arguments);
        EXPECT_EQ(outcome.status, exit_failure) << arguments.front();
        EXPECT_NE(outcome.err.find("newer"), std::string::npos) << outcome.err;
        EXPECT_TRUE(snapshot() == before) << arguments.front();
    }
}

TEST_F(TaskCommandsTest, ALockedStoreFailsAWriteAfterTheBusyTimeoutAndLosesNothing) {
    seed(home_workspace());
    // A second connection plays the other program that is busy writing.
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(path_as_utf8(database()).c_str(), &holder), SQLITE_OK);
    // IMMEDIATE takes the write lock at once, without waiting for a first change, so the command
    // below cannot start its own write transaction.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    // Returns once the store gives up waiting for the lock, so this test lasts at least as long as
    // that timeout.
    const auto outcome = run({"--new", "x"});
    // Reading needs no lock: a listing still works while another program writes.
    const auto listed = run({"--list", "--open"});
    // The lock is released and the connection closed before the expectations, which then read a
    // store that nobody holds.
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_EQ(outcome.status, exit_failure);
    EXPECT_EQ(outcome.err,
              "veltrow: could not add \"x\": Could not start a database transaction: "
              "database is locked\n");
    EXPECT_EQ(stored(), home_workspace());
    EXPECT_EQ(listed.status, exit_success) << listed.err;
    EXPECT_NE(listed.out.find("Pay rent"), std::string::npos);
}

TEST_F(TaskCommandsTest, AListingPrintsTheWindowsOrderAsTextOrAsTheExportsJson) {
    AppData workspace = home_workspace();
    // The escape sequence would colour a terminal if it were printed raw; the listing must show it
    // as text.
    workspace.tasks[2].title = "Call \x1b[31mAna";
    seed(workspace);
    const auto text = run({"--list"});
    ASSERT_EQ(text.status, exit_success) << text.err;
    // Open tasks come first, the earliest due date leading and undated ones after them; done tasks
    // close the list. That turns the stored order t-1, t-2, t-3, t-4 into t-4, t-1, t-3, t-2. The
    // day label appears for dated tasks and is left out for the others.
    EXPECT_EQ(text.out,
              "[ ] Pay rent \u00b7 Home \u00b7 Overdue \u00b7 Dec 1 \u00b7 high \u00b7 t-4\n"
              "[ ] Write report \u00b7 Work \u00b7 Tomorrow \u00b7 medium \u00b7 t-1\n"
              "[ ] Call \\x1b[31mAna \u00b7 Work \u00b7 medium \u00b7 t-3\n"
              "[x] Buy milk \u00b7 Home \u00b7 medium \u00b7 t-2\n");

    // The filters apply together. The search ignores case and matches the note "about the
    // offsite", which leaves t-3 and drops t-1, the other open task in Work.
    const auto filtered = run({"--list", "--project", "Work", "--open", "--search", "OFFSITE"});
    ASSERT_EQ(filtered.status, exit_success) << filtered.err;
    EXPECT_EQ(filtered.out, "[ ] Call \\x1b[31mAna \u00b7 Work \u00b7 medium \u00b7 t-3\n");
    EXPECT_EQ(run({"--list", "--due", "overdue"}).out,
              "[ ] Pay rent \u00b7 Home \u00b7 Overdue \u00b7 Dec 1 \u00b7 high \u00b7 t-4\n");
    // Tomorrow resolves to 2026-12-19 from the fixed clock, so the word and the date must list the
    // same task.
    EXPECT_EQ(run({"--list", "--due", "tomorrow"}).out, run({"--list", "--due", "2026-12-19"}).out);
    // No task is due on 2026-12-18. An empty listing prints nothing at all, without a message.
    EXPECT_EQ(run({"--list", "--due", "today"}).out, "");

    // JSON holds the export's objects: the listed tasks in list order, and their projects.
    const auto json = run({"--list", "--project", "Work", "--format", "json"});
    ASSERT_EQ(json.status, exit_success) << json.err;
    AppData expected;
    // The project without listed tasks is left out.
    expected.projects = {workspace.projects[1]};
    expected.tasks = {workspace.tasks[0], workspace.tasks[2]};
    // The title keeps its escape character in the workspace handed to the encoder; the visible
    // escapes of the text listing are not part of the data.
    EXPECT_EQ(json.out, encode_app_data(expected) + "\n");

    // Colour for a terminal: the overdue text in red, the id faint, a done task faint.
    const auto coloured = run({"--list", "--due", "overdue"}, true);
    EXPECT_EQ(coloured.out,
              "[ ] Pay rent \u00b7 Home \u00b7 \x1b[31mOverdue \u00b7 Dec 1\x1b[0m "
              "\u00b7 high \u00b7 \x1b[2mt-4\x1b[0m\n");
    // One name to a line in stored order, without ids.
    EXPECT_EQ(run({"--projects"}).out, "Home\nWork\n");
}

TEST_F(TaskCommandsTest, AnOpenWindowSeesTheChangeAndItsNextSaveKeepsIt) {
    seed(home_workspace());
    // Stands for an open window: the session remembers what the window last saw of the store.
    StoreSession window;
    auto loaded = load_stored_workspace(lookup(), std::nullopt, window);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(run({"--new", "From the terminal"}).status, exit_success);
    // The command ran outside this session, so the store no longer matches what the session saw at
    // loading.
    auto changed = store_changed_since_seen(lookup(), window);
    ASSERT_TRUE(changed);
    EXPECT_TRUE(changed.value());

    // This copy dates from before the command and holds four tasks. Saving it as it stands would
    // lose the new one.
    AppData edited = loaded.value();
    edited.tasks[0].title = "Write the report";
    // The save has to merge: the session knows the state the edit began from, so the added task
    // counts as someone else's change and not as one the window deleted.
    ASSERT_TRUE(save_stored_workspace(lookup(), edited, window));
    const AppData after = stored();
    // The four loaded tasks and the one from the command line, which keeps its place in front; the
    // window's edited title now sits at index 1.
    ASSERT_EQ(after.tasks.size(), 5U);
    EXPECT_EQ(after.tasks[0].title, "From the terminal");
    EXPECT_EQ(after.tasks[1].title, "Write the report");
}

}  // namespace
}  // namespace veltrow
