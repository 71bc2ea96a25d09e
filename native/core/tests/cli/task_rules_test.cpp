/*
 * Checks the task rules against two kinds of expectation: rows of a JSON fixture, and tables
 * written out in the tests. The fixture class parses the JSON once per test, decodes its workspace
 * and hands out the rows of one kind. Tests that change tasks do so on a copy of that workspace,
 * made anew for each row, so one row's change never reaches the next. Time, randomness and today's
 * date are passed in as values, except where the system clock's own random numbers are under test.
 */
#include "veltrow/cli/task_rules.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"
#include "veltrow/exchange/codec.h"

#ifndef VELTROW_CONTRACT_DIR
#error "VELTROW_CONTRACT_DIR must name the folder of the fixtures shared with the page"
#endif

namespace veltrow {
namespace {

using testing::project;
using testing::task;

// Both functions capture their number by value, so the clock gives the same answers however often
// it is asked and outlives the caller's variables.
TaskClock fixed_clock(std::int64_t milliseconds, std::uint64_t random = 0) {
    return TaskClock{.now_milliseconds = [=] { return milliseconds; },
                     .random = [=] { return random; }};
}

// Goes back to text and through decode_app_data, so the expectations are built by the decoder
// rather than by hand. ADD_FAILURE records the error without stopping the test, and the caller
// then gets an empty workspace; SetUp checks for tasks afterwards for that reason.
AppData decoded(simdjson::dom::element json) {
    auto workspace = decode_app_data(simdjson::minify(json));
    if (!workspace) {
        ADD_FAILURE() << workspace.error();
        return {};
    }
    return workspace.value();
}

// Uses EXPECT_EQ because the ASSERT macros can only return from void functions. On a missing key
// or a value that is no string, the failure is recorded and the text stays empty. The result is a
// copy, as the view points into the parser's memory.
std::string text_of(simdjson::dom::element json, const char* key) {
    std::string_view text;
    EXPECT_EQ(json[key].get_string().get(text), simdjson::SUCCESS) << key;
    return std::string(text);
}

// The cases in contract/task-rules-cases.json, which the page runs against its own composer, check
// button and task list: a task made, completed or listed here is one the window would make,
// complete or list the same way.
class TaskRulesContract : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(parser_.load(std::string(VELTROW_CONTRACT_DIR) + "/task-rules-cases.json")
                      .get(fixture_),
                  simdjson::SUCCESS);
        // Needs the loaded fixture, so it comes after the ASSERT that ends SetUp on a failed load.
        workspace_ = decoded(fixture_["workspace"]);
        ASSERT_FALSE(workspace_.tasks.empty());
    }

    simdjson::dom::array cases(const char* kind) {
        simdjson::dom::array list;
        EXPECT_EQ(fixture_[kind].get_array().get(list), simdjson::SUCCESS) << kind;
        return list;
    }

    // One expected task of the fixture, decoded as a workspace of its own would be.
    Task expected_task(simdjson::dom::element json, const std::string& id) {
        // The id is spliced in as the first key: substr(1) drops the opening brace, so id
        // "task-5-abc123" and {"title":"A"} become {"id":"task-5-abc123","title":"A"}. The row
        // must therefore be an object with at least one key, and the id must need no JSON
        // escaping. An empty id leaves the row as it is.
        std::string text = simdjson::minify(json);
        if (!id.empty()) {
            text = R"({"id":")" + id + "\"," + text.substr(1);
        }
        const std::string holder =
            R"({"projects":[{"id":"p","name":"","description":"","color":"","createdAt":""}],)"
            R"("tasks":[)" +
            text + "]}";
        auto workspace = decode_app_data(holder);
        EXPECT_TRUE(workspace) << workspace.error() << holder;
        // A row that fails to decode gives a default Task, so the test goes on to its comparison
        // with the failure already recorded.
        return workspace ? workspace.value().tasks.front() : Task{};
    }

    // Owns the parsed document. fixture_ and the elements taken from it only refer into this
    // memory, so the parser must live as long as they do and must not load anything else
    // meanwhile.
    simdjson::dom::parser parser_;
    simdjson::dom::element fixture_;
    AppData workspace_;
};

TEST_F(TaskRulesContract, ANewTaskIsMadeAsTheComposerMakesIt) {
    for (simdjson::dom::element row : cases("newTask")) {
        const std::string name = text_of(row, "name");
        SCOPED_TRACE(name);
        std::int64_t now = 0;
        ASSERT_EQ(row["now"].get_int64().get(now), simdjson::SUCCESS);
        NewTaskInput input{.title = text_of(row, "title"),
                           .project = std::nullopt,
                           .due_date = text_of(row, "dueDate"),
                           .priority = text_of(row, "priority"),
                           .note = {}};
        // A JSON null leaves the project unset, which is a different input from an empty string.
        if (!row["project"].is_null()) {
            input.project = text_of(row, "project");
        }
        AppData workspace = workspace_;
        auto added = add_new_task(workspace, input, fixed_clock(now, 123456789));
        // A null task in the row means the input must be refused, and the workspace must then
        // still equal the untouched original.
        if (row["task"].is_null()) {
            EXPECT_FALSE(added);
            EXPECT_EQ(workspace, workspace_) << "a refused task changes nothing";
            continue;
        }
        ASSERT_TRUE(added) << added.error();
        // The id has a random part that the fixture can't know, so it is taken from the result,
        // checked by its pattern, and then put into the expected task to compare the other fields.
        const std::string id = added.value().id;
        EXPECT_TRUE(
            std::regex_match(id, std::regex("task-" + std::to_string(now) + "-[0-9a-z]{6}")))
            << id;
        EXPECT_EQ(added.value(), expected_task(row["task"], id));
        // Has to be an ASSERT: the std::equal below reads as many tasks from begin() + 1 as the
        // old workspace held, which is in range only if exactly one was added.
        ASSERT_EQ(workspace.tasks.size(), workspace_.tasks.size() + 1);
        EXPECT_EQ(workspace.tasks.front(), added.value()) << "the new task goes in front";
        EXPECT_TRUE(std::equal(workspace_.tasks.begin(), workspace_.tasks.end(),
                               workspace.tasks.begin() + 1));
    }
}

TEST_F(TaskRulesContract, CompletingAndReopeningSetTheFieldsAsTheCheckButtonDoes) {
    for (simdjson::dom::element row : cases("completion")) {
        SCOPED_TRACE(text_of(row, "name"));
        bool completed = false;
        ASSERT_EQ(row["completed"].get_bool().get(completed), simdjson::SUCCESS);
        AppData workspace = workspace_;
        const auto place = find_task(workspace, text_of(row, "id"));
        // Stops the test before the place is dereferenced as an index into the tasks.
        ASSERT_TRUE(place);
        set_task_completed(workspace.tasks[*place], completed, text_of(row, "at"));
        // The empty id tells expected_task to add none, as these rows compare with the task's own
        // id from the fixture.
        EXPECT_EQ(workspace.tasks[*place], expected_task(row["task"], ""));
    }
}

TEST_F(TaskRulesContract, AListHoldsTheTasksTheWindowListsInItsOrder) {
    for (simdjson::dom::element row : cases("lists")) {
        SCOPED_TRACE(text_of(row, "name"));
        ListQuery query;
        const std::string view = text_of(row, "view");
        // "all" leaves query.project unset; any other view is passed on as the project to list.
        if (view != "all") {
            query.project = view;
        }
        const std::string status = text_of(row, "status");
        // A status other than "active" or "completed" falls through to StatusFilter::any.
        query.status = status == "active"      ? StatusFilter::open
                       : status == "completed" ? StatusFilter::done
                                               : StatusFilter::any;
        query.search = text_of(row, "search");
        auto listed = list_tasks(workspace_, query, text_of(row, "today"));
        ASSERT_TRUE(listed) << listed.error();
        std::vector<std::string> ids;
        for (const Task* t : listed.value()) {
            ids.push_back(t->id);
        }
        std::vector<std::string> expected;
        simdjson::dom::array wanted;
        ASSERT_EQ(row["ids"].get_array().get(wanted), simdjson::SUCCESS);
        for (simdjson::dom::element id : wanted) {
            expected.emplace_back(std::string_view(id.get_string()));
        }
        // Comparing the vectors checks the order and any repeats as well as which tasks are
        // listed.
        EXPECT_EQ(ids, expected);
    }
}

TEST(TaskRules, CalendarDaysAreRealDaysWrittenAsTheDateFieldWritesThem) {
    // The leap years cover each branch of the Gregorian rule: 2024 divides by 4, 2000 by 400, 1900
    // by 100 but not by 400, and 2026 by none. The last row has non-ASCII bytes where the first
    // digit belongs. Its literal is split because a hex escape takes in every hex digit after it,
    // and would swallow the "026".
    const std::vector<std::pair<const char*, bool>> days = {
        {"2026-12-18", true},
        {"2026-02-28", true},
        {"2024-02-29", true},
        {"2000-02-29", true},
        {"1900-02-29", false},
        {"2026-02-29", false},
        {"2026-04-31", false},
        {"2026-13-01", false},
        {"2026-00-10", false},
        {"2026-01-00", false},
        {"2026-1-01", false},
        {"26-01-01", false},
        {"2026-01-01x", false},
        {"2026/01/01", false},
        {"", false},
        {"12026-01-01", false},
        {"today", false},
        {"\xef\xbc\x92"
         "026-01-01",
         false},
    };
    for (const auto& [day, real] : days) {
        EXPECT_EQ(is_calendar_day(day), real) << day;
    }
    // The steps cross a year's end, a leap day and a month's end backwards. 2026-02-30 must give
    // nothing, instead of being carried over into March.
    const std::vector<std::tuple<const char*, int, std::optional<std::string>>> moves = {
        {"2026-12-31", 1, "2027-01-01"},  {"2024-02-28", 1, "2024-02-29"},
        {"2026-03-01", -1, "2026-02-28"}, {"2026-03-29", 1, "2026-03-30"},
        {"2026-02-30", 1, std::nullopt},  {"soon", 1, std::nullopt},
    };
    for (const auto& [day, days_on, expected] : moves) {
        EXPECT_EQ(day_after(day, days_on), expected) << day << " + " << days_on;
    }
}

TEST(TaskRules, IdentifiersAndTimestampsAreWrittenAsThePageWritesThem) {
    // The instant -1 shows that division has to round down: rounding toward zero would leave
    // second 0 with -1 milliseconds instead of 23:59:59.999 on the day before.
    const std::vector<std::pair<std::int64_t, const char*>> instants = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1797593050216, "2026-12-18T11:24:10.216Z"},
        {951782400000, "2000-02-29T00:00:00.000Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
        {253402300799999, "9999-12-31T23:59:59.999Z"},
    };
    for (const auto& [milliseconds, text] : instants) {
        EXPECT_EQ(timestamp_text(milliseconds), text) << milliseconds;
    }
    EXPECT_EQ(make_record_id("task", 1765900000000, 0), "task-1765900000000-000000");
    // The random number is written in base 36 with the lowest digit first and zeros after it: 395
    // % 36 is 35, written z, and 395 / 36 is 10, written a, which gives "za0000".
    EXPECT_EQ(make_record_id("task", 7, 35 + 36 * 10), "task-7-za0000");
    std::set<std::string> made;
    // The time is held at 1 below, so the ids can differ only through the clock's random numbers.
    // Six base-36 characters allow about 2.2 billion values, and up to four repeats in the hundred
    // are still accepted.
    const TaskClock clock = system_task_clock();
    for (int i = 0; i < 100; ++i) {
        const std::string id = make_record_id("task", 1, clock.random());
        EXPECT_TRUE(std::regex_match(id, std::regex("task-1-[0-9a-z]{6}"))) << id;
        made.insert(id);
    }
    EXPECT_GT(made.size(), 95U) << "the six characters are drawn, not fixed";
}

TEST(TaskRules, ADueTextReadsAsTheTaskRowShowsIt) {
    struct Case {
        const char* due;
        bool completed;
        const char* today;
        std::string text;
    };
    // Month names come from the C locale here, as no other is set in the tests.
    const std::vector<Case> cases = {
        {"", false, "2026-12-18", ""},
        {"2026-12-18", false, "2026-12-18", "Today"},
        {"2026-12-19", false, "2026-12-18", "Tomorrow"},
        {"2027-01-01", false, "2026-12-31", "Tomorrow"},
        {"2026-12-24", false, "2026-12-18", "Dec 24"},
        {"2026-12-03", false, "2026-12-18", "Overdue \u00b7 Dec 3"},
        {"2026-12-03", true, "2026-12-18", "Dec 3"},
        {"2026-12-17", false, "2026-12-18", "Overdue \u00b7 Dec 17"},
        {"2026-02-30", false, "2026-12-18", "Overdue \u00b7 2026-02-30"},
        {"someday", false, "2026-12-18", "someday"},
        {"12026-01-01", false, "2026-12-18", "Jan 1"},
    };
    for (const Case& c : cases) {
        Task t = task("t", "p", "T");
        t.due_date = c.due;
        t.completed = c.completed;
        EXPECT_EQ(due_text(t, c.today), c.text) << c.due << (c.completed ? " done" : " open");
    }
}

TEST(TaskRules, AProjectIsFoundByItsIdOrItsExactName) {
    AppData workspace;
    // The names and ids overlap on purpose: "Home" is the name of p-1 and the id of another
    // project, and two projects share the name "Work".
    workspace.projects = {project("p-1", "Home"), project("p-2", "Work"), project("p-3", "Work"),
                          project("Home", "Errands")};
    struct Case {
        const char* wanted;
        std::string found;  // the project's id, or the failure's text
        bool ok;
    };
    const std::vector<Case> cases = {
        {"p-2", "p-2", true},
        {"Errands", "Home", true},
        // An id wins over a name, so every project can be named whatever the others are called.
        {"Home", "Home", true},
        {"home",
         R"(no project is named "home"; the projects are: "Home", "Work", "Work", "Errands")",
         false},
        {"Work", R"(more than one project is named "Work"; give one of their ids: p-2, p-3)",
         false},
        {"", R"(no project is named ""; the projects are: "Home", "Work", "Work", "Errands")",
         false},
    };
    for (const Case& c : cases) {
        auto found = find_project(workspace, c.wanted);
        // Must stop the test on a mismatch, as the next line reads either the value or the error
        // according to c.ok.
        ASSERT_EQ(static_cast<bool>(found), c.ok) << c.wanted;
        EXPECT_EQ(c.ok ? found.value()->id : found.error(), c.found) << c.wanted;
    }
    auto none = find_project(AppData{}, "Home");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), R"(no project is named "Home"; the workspace has no project)");
}

TEST(TaskRules, SearchMatchesAsTheSearchBoxDoes) {
    // The title and the note are searched as one text joined by a single space, so "rapport δ"
    // matches across the seam and the same query with two spaces doesn't. Spaces at the ends of a
    // query are ignored, and a blank query matches. Case is ignored beyond ASCII too, but accents
    // count: "ecrire" doesn't find "Écrire".
    Task t = task("t", "p", "Écrire le RAPPORT");
    t.note = "Δελτίο для ПЛАНА";
    const std::vector<std::pair<const char*, bool>> queries = {
        {"", true},        {"   ", true},
        {"rapport", true}, {"écrire", true},
        {"ÉCRIRE", true},  {" rapport\t", true},
        {"δελτίο", true},  {"ΔΕΛΤΊΟ", true},
        {"плана", true},   {"rapport δ", true},
        {"report", false}, {"rapport  δ", false},
        {"ecrire", false}, {"le rapport δελ", true},
    };
    for (const auto& [query, found] : queries) {
        EXPECT_EQ(search_matches(t, query), found) << query;
    }
}

}  // namespace
}  // namespace veltrow
