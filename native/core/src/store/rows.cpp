// Reading and writing the store's rows (see rows.h).
#include "store/rows.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "store/fingerprint.h"
#include "store/sql_steps.h"

namespace veltrow {

using store_detail::bind_text;
using store_detail::column_text;
using store_detail::exec;
using store_detail::fingerprint_text;
using store_detail::prepare;
using store_detail::run_insert;

namespace {

// BindProject fills ?1 to ?5 in this order, and insert_all fills ?6, so a change to the columns
// here needs the same change there.
constexpr const char* insert_project_sql =
    "INSERT INTO projects (id, name, description, color, created_at, position) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr const char* insert_task_sql =
    "INSERT INTO tasks (id, project_id, title, note, due_date, priority, completed, created_at, "
    "completed_at, position) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
// The parameters ?1 to ?9 mean the same as in insert_task_sql, so BindTask serves both statements.
// The position is not set, so an updated task keeps its place in the list.
constexpr const char* update_task_sql =
    "UPDATE tasks SET project_id = ?2, title = ?3, note = ?4, due_date = ?5, priority = ?6, "
    "completed = ?7, created_at = ?8, completed_at = ?9 WHERE id = ?1";
constexpr const char* select_projects_sql =
    "SELECT id, name, description, color, created_at FROM projects ORDER BY position";

constexpr const char* select_initialized_sql =
    "SELECT EXISTS(SELECT 1 FROM metadata WHERE key = 'initialized')";
// read_task picks the columns by number, with completed at 6 and completed_at at 8, so this order
// must match its targets. Sorting by position gives back the list order that was saved.
constexpr const char* select_tasks_sql =
    "SELECT id, project_id, title, note, due_date, priority, completed, created_at, completed_at "
    "FROM tasks ORDER BY position";

// A failure part way leaves the project partly filled; read_all then returns the failure and drops
// the record.
Result<void> read_project(sqlite3_stmt* statement, Project& project) {
    std::string* targets[] = {&project.id, &project.name, &project.description, &project.color,
                              &project.created_at};
    for (int column = 0; column < 5; ++column) {
        if (auto read = column_text(statement, column, *targets[column]); !read) {
            return read;
        }
    }
    return {};
}

Result<void> read_task(sqlite3_stmt* statement, Task& task) {
    // The nullptr holds the place of column 6, completed, so that an index into the array equals
    // the column number. The loop must deal with that column before it dereferences a target.
    std::string* targets[] = {&task.id,       &task.project_id, &task.title, &task.note,
                              &task.due_date, &task.priority,   nullptr,     &task.created_at};
    for (int column = 0; column < 8; ++column) {
        if (column == 6) {
            // sqlite3_column_int64 converts other types silently, so a NULL or a text such as
            // 'yes' would read as 0, a task not completed. Checking the type first turns such a
            // row into a failure.
            if (sqlite3_column_type(statement, column) != SQLITE_INTEGER) {
                return Failure{"Invalid column type at index: 6, name: completed"};
            }
            task.completed = sqlite3_column_int64(statement, column) != 0;
            continue;
        }
        if (auto read = column_text(statement, column, *targets[column]); !read) {
            return read;
        }
    }
    // NULL stands for a task without a completion time. It has to be tested before column_text,
    // which refuses everything that is not text.
    if (sqlite3_column_type(statement, 8) == SQLITE_NULL) {
        task.completed_at.reset();
    } else {
        std::string text;
        if (auto read = column_text(statement, 8, text); !read) {
            return read;
        }
        task.completed_at = std::move(text);
    }
    return {};
}

// Prepares the statement once and runs it for each record. Bind supplies the fields, the member
// that names a record in error messages, and the number of the position parameter. The first
// failure ends the loop, and the rows inserted before it are left to the caller's transaction.
template <typename Record, typename Bind>
Result<void> insert_all(Connection& connection, const char* sql, std::span<const Record> list,
                        std::string_view kind, Bind bind) {
    // The error text for the prepare step uses list.front(), which is undefined on an empty list.
    if (list.empty()) {
        return {};
    }
    const auto attempt = [&](const std::string& name) {
        return "Could not save " + std::string(kind) + " '" + name + "'";
    };
    auto prepared = prepare(connection, sql, attempt(list.front().*Bind::name));
    if (!prepared) {
        return std::move(prepared).failure();
    }
    sqlite3_stmt* insert = prepared.value().get();
    for (std::size_t i = 0; i < list.size(); ++i) {
        // bind_text hands SQLite a pointer and no copy, so the record must stay alive and
        // unchanged until run_insert has stepped the statement.
        bind(insert, list[i]);
        // The index in the list becomes the stored position, counted from 0.
        sqlite3_bind_int64(insert, Bind::position_column, static_cast<sqlite3_int64>(i));
        if (auto inserted = run_insert(connection, insert, attempt(list[i].*Bind::name));
            !inserted) {
            return inserted;
        }
    }
    return {};
}

struct BindProject {
    static constexpr std::string Project::*name = &Project::name;
    static constexpr int position_column = 6;
    void operator()(sqlite3_stmt* insert, const Project& project) const {
        bind_text(insert, 1, project.id);
        bind_text(insert, 2, project.name);
        bind_text(insert, 3, project.description);
        bind_text(insert, 4, project.color);
        bind_text(insert, 5, project.created_at);
    }
};

struct BindTask {
    static constexpr std::string Task::*name = &Task::title;
    // The call operator leaves this parameter to insert_all, which lets it also bind
    // update_task_sql, where no tenth parameter exists.
    static constexpr int position_column = 10;
    void operator()(sqlite3_stmt* insert, const Task& task) const {
        bind_text(insert, 1, task.id);
        bind_text(insert, 2, task.project_id);
        bind_text(insert, 3, task.title);
        bind_text(insert, 4, task.note);
        bind_text(insert, 5, task.due_date);
        bind_text(insert, 6, task.priority);
        sqlite3_bind_int(insert, 7, task.completed ? 1 : 0);
        bind_text(insert, 8, task.created_at);
        if (task.completed_at) {
            bind_text(insert, 9, *task.completed_at);
        } else {
            // sqlite3_reset keeps earlier bindings, so without an explicit NULL an open task would
            // be written with the completed_at of the task before it.
            sqlite3_bind_null(insert, 9);
        }
    }
};

// Records that the store is initialised and what it now holds.
Result<void> record_fingerprint(Connection& connection, WorkspaceFingerprint fingerprint) {
    // The 'initialized' row is the one is_initialized looks for, so a store saved with empty lists
    // still counts as initialised.
    const std::string record =
        "INSERT OR REPLACE INTO metadata (key, value) VALUES ('initialized', '1'), "
        "('fingerprint', '" +
        fingerprint_text(fingerprint) + "')";
    return exec(connection, record.c_str(), "Could not mark the database as initialized");
}

// Compares ids by place and ignores the other fields. Lists of different length, or with the same
// ids in another order, are not equal.
bool same_ids(std::span<const Task> a, std::span<const Task> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const Task& x, const Task& y) { return x.id == y.id; });
}

}  // namespace

namespace store_detail {

Result<bool> is_initialized(Connection& connection) {
    auto prepared =
        prepare(connection, select_initialized_sql, "Could not inspect the Veltrow database");
    if (!prepared) {
        return std::move(prepared).failure();
    }
    // SELECT EXISTS yields one row holding 0 or 1 even when the key is absent, so a step without a
    // row is an error and not a "no".
    if (sqlite3_step(prepared.value().get()) != SQLITE_ROW) {
        return connection.failure("Could not inspect the Veltrow database");
    }
    return sqlite3_column_int64(prepared.value().get(), 0) != 0;
}

// Reads both lists. Inside a transaction they come from one snapshot; `between` runs after the
// projects and before the tasks are read.
Result<AppData> read_rows(Connection& connection, const std::function<void()>& between) {
    AppData workspace;
    auto projects = read_all<Project>(connection, select_projects_sql, "projects", read_project);
    if (!projects) {
        return std::move(projects).failure();
    }
    workspace.projects = std::move(projects).value();
    // The default argument is an empty std::function, and calling that would throw
    // std::bad_function_call.
    if (between) {
        between();
    }
    auto tasks = read_all<Task>(connection, select_tasks_sql, "tasks", read_task);
    if (!tasks) {
        return std::move(tasks).failure();
    }
    workspace.tasks = std::move(tasks).value();
    return workspace;
}

// Writes `workspace` over whatever is stored, inside the caller's transaction, and records that
// the store is initialised and what it now holds.
Result<void> write_rows(Connection& connection, const AppData& workspace,
                        WorkspaceFingerprint fingerprint) {
    // Tasks refer to projects by project_id, so they are deleted before the projects and inserted
    // after them.
    for (const char* sql : {"DELETE FROM tasks", "DELETE FROM projects"}) {
        if (auto deleted = exec(connection, sql, "Could not replace existing Veltrow data");
            !deleted) {
            return deleted;
        }
    }
    if (auto inserted =
            insert_all(connection, insert_project_sql, std::span<const Project>(workspace.projects),
                       "project", BindProject{});
        !inserted) {
        return inserted;
    }
    if (auto inserted = insert_all(connection, insert_task_sql,
                                   std::span<const Task>(workspace.tasks), "task", BindTask{});
        !inserted) {
        return inserted;
    }
    return record_fingerprint(connection, fingerprint);
}

// The differences are worked out from `stored` and not from the tables, so it must equal what they
// hold: a row that differs only in the database would be left as it is. Both fallbacks to
// write_rows come before the first write.
Result<void> write_changed_rows(Connection& connection, const AppData& stored,
                                const AppData& workspace, WorkspaceFingerprint fingerprint) {
    const std::vector<Task>& before = stored.tasks;
    const std::vector<Task>& after = workspace.tasks;
    // The size test comes first because subspan(1) needs at least one element. With stored ids a,
    // b, the list n, a, b passes, while a, b, n does not and is written whole.
    const bool one_in_front =
        after.size() == before.size() + 1 && same_ids(std::span(after).subspan(1), before);
    if (stored.projects != workspace.projects || (!one_in_front && !same_ids(after, before))) {
        return write_rows(connection, workspace, fingerprint);
    }
    const std::size_t shift = one_in_front ? 1 : 0;
    // An UPDATE by id costs a few times what an INSERT into an emptied table does: past a quarter
    // of the rows changed, the whole workspace is written instead, unless the change is so small
    // that either way costs next to nothing.
    std::vector<std::size_t> changed;
    // Pairs each task with its stored self: with a new task in front, after[3] is compared with
    // before[2]. Index 0 is then skipped, as the new task is inserted and not updated.
    for (std::size_t i = shift; i < after.size(); ++i) {
        if (after[i] != before[i - shift]) {
            changed.push_back(i);
        }
    }
    constexpr std::size_t always_updated = 64;
    // With 300 tasks, 70 changed ones are updated singly (280 is not above 300), while 80 lead to
    // a full write (320 is). Up to 64 changes are updated singly whatever the size of the list.
    if (changed.size() > always_updated && changed.size() * 4 > after.size()) {
        return write_rows(connection, workspace, fingerprint);
    }
    if (one_in_front) {
        // Every stored task moves one place down, and the new one takes the first place.
        if (auto moved = exec(connection, "UPDATE tasks SET position = position + 1",
                              "Could not save task '" + after.front().title + "'");
            !moved) {
            return moved;
        }
        // A span of one element is written at position 0, which the shift above has just freed. In
        // the other order the shift would move the new task as well.
        if (auto inserted = insert_all(connection, insert_task_sql,
                                       std::span<const Task>(after).first(1), "task", BindTask{});
            !inserted) {
            return inserted;
        }
    }
    if (!changed.empty()) {
        auto prepared = prepare(connection, update_task_sql, "Could not save tasks");
        if (!prepared) {
            return std::move(prepared).failure();
        }
        sqlite3_stmt* update = prepared.value().get();
        for (const std::size_t i : changed) {
            // Rebinds all nine parameters for each task, so nothing carries over from the one
            // before. run_insert suits the UPDATE too, since it also ends in SQLITE_DONE without
            // returning rows.
            BindTask{}(update, after[i]);
            if (auto updated =
                    run_insert(connection, update, "Could not save task '" + after[i].title + "'");
                !updated) {
                return updated;
            }
        }
    }
    // Reached even when no task differs, so a successful call records the fingerprint on this path
    // just as write_rows does on the other.
    return record_fingerprint(connection, fingerprint);
}

}  // namespace store_detail

}  // namespace veltrow
