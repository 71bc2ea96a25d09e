/*
 * Carries out the task commands of the command line: adding a task, listing tasks, marking one
 * done or open again, and listing the projects. Each run function checks its arguments first, then
 * either reads the stored workspace or changes it in a callback handed to edit_store, and reports
 * the outcome last. Results go to `out` and failures to `err`, with 0 returned for success and 1
 * for failure. Stored and typed text is escaped before it is printed, except in the JSON listing,
 * whose form comes from encode_app_data.
 */
#include "veltrow/cli/task_commands.h"

#include "veltrow/escaping.h"
#include "veltrow/exchange/codec.h"
#include "veltrow/store/store.h"

namespace veltrow {
namespace {

// Terminal sequences for faint text, red text and the return to normal. They are written only when
// colour is asked for, so a plain listing holds none of them.
constexpr std::string_view dim = "\x1b[2m";
constexpr std::string_view red = "\x1b[31m";
constexpr std::string_view plain = "\x1b[0m";

// Quotes a title or a name for a result line, escaped so that it stays on its line.
std::string in_quotes(std::string_view text) {
    return "\"" + escape_control_characters(text) + "\"";
}

// The local calendar day at this moment. The clock counts milliseconds while local_day_of takes
// seconds, hence the division.
std::string today_of(const CommandEnvironment& environment) {
    return local_day_of(static_cast<std::time_t>(environment.clock.now_milliseconds() / 1000));
}

// The day --due names: YYYY-MM-DD as it stands when it is a real day, today or tomorrow.
std::optional<std::string> named_day(std::string_view text, const std::string& today) {
    if (text == "today") {
        return today;
    }
    if (text == "tomorrow") {
        return day_after(today, 1);
    }
    // The shape alone is not enough: 2024-02-30 is refused here, since that February ends on the
    // 29th.
    if (is_calendar_day(text)) {
        return std::string(text);
    }
    return std::nullopt;
}

// Gives null when no project has the task's project_id. The pointer leads into `workspace`, so it
// lasts only as long as that project list stays unchanged.
const Project* project_of(const AppData& workspace, const Task& task) {
    for (const Project& project : workspace.projects) {
        if (project.id == task.project_id) {
            return &project;
        }
    }
    return nullptr;
}

// One task of a text listing: the done mark, the title, the project, the due text, the priority
// and the id, which a script takes from the end of the line.
std::string task_line(const AppData& workspace, const Task& task, const std::string& today,
                      bool colour) {
    constexpr std::string_view between = " \u00b7 ";
    std::string line = task.completed ? "[x] " : "[ ] ";
    line += escape_control_characters(task.title);
    // A task whose project is not in the workspace still gets its line, just without the project
    // part.
    if (const Project* project = project_of(workspace, task)) {
        line += between;
        line += escape_control_characters(project->name);
    }
    if (const std::string due = due_text(task, today); !due.empty()) {
        line += between;
        // A done task is never overdue, so red cannot occur inside a line that is made faint as a
        // whole below.
        const bool overdue = colour && is_overdue(task, today);
        line += overdue ? std::string(red) : "";
        line += escape_control_characters(due);
        line += overdue ? std::string(plain) : "";
    }
    line += between;
    line += escape_control_characters(task.priority);
    line += between;
    // The reset after the id also ends the faintness of a done line. That costs nothing while the
    // id stands last; text added after it would appear at normal strength.
    line += colour ? std::string(dim) + escape_control_characters(task.id) + std::string(plain)
                   : escape_control_characters(task.id);
    if (colour && task.completed) {
        // A done task is shown faint, as the window shows it.
        return std::string(dim) + line + std::string(plain);
    }
    return line;
}

// The listed tasks in the export's form, with the projects they belong to in workspace order.
std::string listed_json(const AppData& workspace, const std::vector<const Task*>& listed) {
    AppData shown;
    // Walking the projects outermost keeps their workspace order, and the break adds each one once
    // however many listed tasks it has. With projects A, B, C and tasks from B, A, B, the result
    // holds A, B.
    for (const Project& project : workspace.projects) {
        for (const Task* task : listed) {
            if (task->project_id == project.id) {
                shown.projects.push_back(project);
                break;
            }
        }
    }
    shown.tasks.reserve(listed.size());
    for (const Task* task : listed) {
        shown.tasks.push_back(*task);
    }
    return encode_app_data(shown);
}

}  // namespace

int run_new_task(const NewTaskInput& input, const std::optional<std::string>& due,
                 const DataDirectoryLookup& lookup, const CommandEnvironment& environment,
                 std::ostream& out, std::ostream& err) {
    const std::string failed = "veltrow: could not add " + in_quotes(input.title) + ": ";
    NewTaskInput task_input = input;
    if (due) {
        // The day is settled before edit_store is called, so a wrong --due ends the command
        // without an edit.
        auto day = named_day(*due, today_of(environment));
        if (!day) {
            err << failed << in_quotes(*due)
                << " is no day; --due takes YYYY-MM-DD, today or tomorrow\n";
            return 1;
        }
        task_input.due_date = *day;
    }
    std::optional<Task> added;
    std::string project_name;
    StoreSession session;
    auto edited = edit_store(
        lookup,
        [&](AppData& workspace) -> Result<bool> {
            auto task = add_new_task(workspace, task_input, environment.clock);
            if (!task) {
                return std::move(task).failure();
            }
            // Copied out of the callback because the confirmation is printed after the edit has
            // ended.
            added = task.value();
            // add_new_task took project_id from a project of this same workspace, so project_of
            // cannot give null here.
            project_name = project_of(workspace, *added)->name;
            return true;
        },
        session);
    if (!edited) {
        err << failed << escape_control_characters(edited.error()) << "\n";
        return 1;
    }
    out << "veltrow: added " << in_quotes(added->title) << " to "
        << escape_control_characters(project_name) << " (" << escape_control_characters(added->id)
        << ")\n";
    return 0;
}

int run_list_tasks(const ListRequest& request, const DataDirectoryLookup& lookup,
                   const CommandEnvironment& environment, std::ostream& out, std::ostream& err) {
    // Worked out once, so that the filter, the due texts and the red marking agree even if
    // midnight passes during the run.
    const std::string today = today_of(environment);
    ListQuery query = request.query;
    if (request.due) {
        // "overdue" is a state and not a day, so it is handled before named_day, which does not
        // know the word. "tomorrow" has no filter of its own and becomes a plain day below.
        if (*request.due == "overdue") {
            query.due = DueFilter::overdue;
        } else if (*request.due == "today") {
            query.due = DueFilter::today;
        } else if (auto day = named_day(*request.due, today)) {
            query.due = DueFilter::day;
            query.due_day = *day;
        } else {
            err << "veltrow: could not list the tasks: " << in_quotes(*request.due)
                << " is no day; --due takes YYYY-MM-DD, today, tomorrow or overdue\n";
            return 1;
        }
    }
    auto workspace = read_stored_workspace(lookup);
    if (!workspace) {
        err << "veltrow: could not list the tasks: " << escape_control_characters(workspace.error())
            << "\n";
        return 1;
    }
    // The result points at tasks inside `workspace`, which must therefore stay alive and unchanged
    // until the output has been built.
    auto listed = list_tasks(workspace.value(), query, today);
    if (!listed) {
        err << "veltrow: could not list the tasks: " << escape_control_characters(listed.error())
            << "\n";
        return 1;
    }
    if (request.format == ListFormat::json) {
        out << listed_json(workspace.value(), listed.value()) << "\n";
    } else {
        std::string text;
        for (const Task* task : listed.value()) {
            text += task_line(workspace.value(), *task, today, environment.colour);
            text += '\n';
        }
        out << text;
    }
    // Output may still sit in the stream's buffer, where a full disk goes unnoticed. Flushing
    // first makes such a failure show in the test that follows.
    out.flush();
    if (!out) {
        err << "veltrow: could not list the tasks: writing to standard output failed\n";
        return 1;
    }
    return 0;
}

int run_set_completed(const std::string& id, bool completed, const DataDirectoryLookup& lookup,
                      const CommandEnvironment& environment, std::ostream& out, std::ostream& err) {
    const std::string verb = completed ? "complete" : "reopen";
    std::optional<Task> task;
    bool changed = false;
    StoreSession session;
    auto edited = edit_store(
        lookup,
        [&](AppData& workspace) -> Result<bool> {
            const auto place = find_task(workspace, id);
            if (!place) {
                return Failure{"no task has this id"};
            }
            Task& stored = workspace.tasks[*place];
            // Must be read before set_task_completed, which overwrites the flag it compares.
            changed = stored.completed != completed;
            set_task_completed(stored, completed,
                               timestamp_text(environment.clock.now_milliseconds()));
            task = stored;
            // Tells edit_store whether the callback altered the task; false means it already was
            // in the wanted state.
            return changed;
        },
        session);
    if (!edited) {
        err << "veltrow: could not " << verb << " " << escape_control_characters(id) << ": "
            << escape_control_characters(edited.error()) << "\n";
        return 1;
    }
    out << "veltrow: ";
    if (changed) {
        out << (completed ? "completed " : "reopened ") << in_quotes(task->title);
    } else {
        // Asking for the state a task already has counts as success and returns 0, so a script can
        // repeat the command.
        out << in_quotes(task->title) << (completed ? " was already done" : " was already open");
    }
    out << " (" << escape_control_characters(task->id) << ")\n";
    return 0;
}

int run_list_projects(const DataDirectoryLookup& lookup, std::ostream& out, std::ostream& err) {
    auto workspace = read_stored_workspace(lookup);
    if (!workspace) {
        err << "veltrow: could not list the projects: "
            << escape_control_characters(workspace.error()) << "\n";
        return 1;
    }
    std::string text;
    for (const Project& project : workspace.value().projects) {
        text += escape_control_characters(project.name);
        text += '\n';
    }
    out << text;
    // Flushed before the stream is tested, so a failed write is reflected in the returned number.
    out.flush();
    return out ? 0 : 1;
}

}  // namespace veltrow
