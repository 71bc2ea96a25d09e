// The command line's own task commands: capture a task, list tasks, complete or reopen one, and
// name the projects. Each writing command is one edit on the store's write path (edit_store), so
// an open window shows its change at once and never overwrites it.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "veltrow/cli/task_rules.h"
#include "veltrow/paths.h"

namespace veltrow {

enum class ListFormat { text, json };

// What a listing prints and how.
struct ListRequest {
    ListQuery query;
    std::optional<std::string> due;  // --due as given: today, tomorrow, overdue or YYYY-MM-DD
    ListFormat format = ListFormat::text;
};

// Where the commands read the time and whether they may colour what they print.
struct CommandEnvironment {
    TaskClock clock = system_task_clock();
    // Colour is for a person at a terminal: the caller sets it when standard output is one and
    // NO_COLOR is unset.
    bool colour = false;
};

// --new: one result line on `out` ("veltrow: added "Buy milk" to Home (task-...)"), or a failure
// line on `err`; gives the exit status. `due` is --due as given (YYYY-MM-DD, today or tomorrow).
int run_new_task(const NewTaskInput& input, const std::optional<std::string>& due,
                 const DataDirectoryLookup& lookup, const CommandEnvironment& environment,
                 std::ostream& out, std::ostream& err);

// --list: the listed tasks on `out`, one a line or as the export's JSON; failures on `err`.
int run_list_tasks(const ListRequest& request, const DataDirectoryLookup& lookup,
                   const CommandEnvironment& environment, std::ostream& out, std::ostream& err);

// --complete and --reopen: one line on `out` saying what was done, or that nothing needed doing.
int run_set_completed(const std::string& id, bool completed, const DataDirectoryLookup& lookup,
                      const CommandEnvironment& environment, std::ostream& out, std::ostream& err);

// --projects: each project's name on a line of its own, in the workspace's order.
int run_list_projects(const DataDirectoryLookup& lookup, std::ostream& out, std::ostream& err);

}  // namespace veltrow
