// The rules by which the command line makes, finds, orders and shows tasks: the same rules the
// window's page follows, so a task captured from a terminal is one the window could have made,
// and a list printed there is the list the window shows for that view.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veltrow/records.h"
#include "veltrow/result.h"

namespace veltrow {

// The clock and the dice of the task rules, so that a test can fix both.
struct TaskClock {
    // Now, in milliseconds since the epoch.
    std::function<std::int64_t()> now_milliseconds;
    // A random number for the last part of a new identifier.
    std::function<std::uint64_t()> random;
};

// The system clock and a random source seeded from the system.
TaskClock system_task_clock();

// A new record identifier as the page makes it: the prefix, the time in milliseconds and six
// base-36 characters drawn from `random`, joined by hyphens ("task-1765900000000-k3j9x2").
std::string make_record_id(std::string_view prefix, std::int64_t milliseconds,
                           std::uint64_t random);

// An instant as createdAt and completedAt hold it: UTC with milliseconds,
// "2026-12-18T11:17:32.123Z".
std::string timestamp_text(std::int64_t milliseconds);

// The local calendar day of an instant, YYYY-MM-DD.
std::string local_day_of(std::time_t instant);

// The local calendar day `days` calendar days after `day` (YYYY-MM-DD), whatever the clocks do in
// between; none when `day` names no real day.
std::optional<std::string> day_after(std::string_view day, int days);

// Whether `text` is a real calendar day written as YYYY-MM-DD: no 31 April, no 29 February
// outside a leap year.
bool is_calendar_day(std::string_view text);

// Orders due dates by day: local dates first (a longer year is a later one), then any other text
// by its characters. Negative, zero or positive, as strcmp.
int compare_due_dates(std::string_view a, std::string_view b);

// The project a task named for `wanted` belongs to: the one whose id is `wanted`, or else the one
// whose name is exactly `wanted`. Fails when none is, listing the projects' names, or when two
// share that name, listing their ids. The failures are texts to follow "veltrow: ".
Result<const Project*> find_project(const AppData& workspace, std::string_view wanted);

// What a new task is given on the command line.
struct NewTaskInput {
    std::string title;
    std::optional<std::string>
        project;           // a name or an id; none: where the window's composer puts it
    std::string due_date;  // YYYY-MM-DD or empty
    std::string priority = "medium";
    std::string note;
};

// Adds a new open task to `workspace` as the window's composer adds one in the All tasks view: the
// title trimmed, in front of every other task, in the named project or else the first one, with a
// new id and createdAt taken from `clock`. Fails, changing nothing, for a blank title, an unknown
// or ambiguous project, or a workspace without a project. Gives the new task.
Result<Task> add_new_task(AppData& workspace, const NewTaskInput& input, const TaskClock& clock);

// Sets a task's done state as the window's check button does: completing stamps completedAt with
// `at`, reopening drops it. Gives the task's place, or none when no task has that id. Changes
// nothing when the task is already in that state.
std::optional<std::size_t> find_task(const AppData& workspace, std::string_view id);
void set_task_completed(Task& task, bool completed, const std::string& at);

// Which tasks a listing shows.
enum class StatusFilter { any, open, done };
enum class DueFilter { any, today, overdue, day };

struct ListQuery {
    std::optional<std::string> project;  // a name or an id; none: every project
    StatusFilter status = StatusFilter::any;
    DueFilter due = DueFilter::any;
    std::string due_day;  // with DueFilter::day: the day, YYYY-MM-DD
    std::string search;   // matched as the window's search box matches
};

// The tasks a view lists, in the window's order for it: open before done, then by due date with
// undated tasks last, ties in workspace order; filtered by status, due day and search. `today` is
// the local day (YYYY-MM-DD). Fails for an unknown or ambiguous project.
Result<std::vector<const Task*>> list_tasks(const AppData& workspace, const ListQuery& query,
                                            const std::string& today);

// Whether a task's text holds `query` as the window's search does: the query trimmed and both
// lower-cased, looked for in "title note". An empty query matches every task.
bool search_matches(const Task& task, std::string_view query);

// An open task due before `today`. Due today is not overdue; a done task never is.
bool is_overdue(const Task& task, const std::string& today);

// The due text of a task's row: "Today", "Tomorrow", or the locale's short month and the day
// ("Dec 3"); a stored text that names no real day as it stands. Empty for a task without a due
// date. An open task due before today reads "Overdue · " before it.
std::string due_text(const Task& task, const std::string& today);

}  // namespace veltrow
