#include "veltrow/store.h"

#include <sqlite3.h>

#include <cstring>
#include <system_error>

#include "simdjson.h"

namespace veltrow {
namespace {

constexpr int busy_timeout_ms = 5000;

constexpr const char* schema_batch[] = {
    "PRAGMA foreign_keys = ON;",
    "PRAGMA journal_mode = WAL;",
    "CREATE TABLE IF NOT EXISTS metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL);",
    "CREATE TABLE IF NOT EXISTS projects ("
    "id TEXT PRIMARY KEY, "
    "name TEXT NOT NULL, "
    "description TEXT NOT NULL DEFAULT '', "
    "color TEXT NOT NULL, "
    "created_at TEXT NOT NULL, "
    "position INTEGER NOT NULL);",
    "CREATE TABLE IF NOT EXISTS tasks ("
    "id TEXT PRIMARY KEY, "
    "project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE, "
    "title TEXT NOT NULL, "
    "note TEXT NOT NULL DEFAULT '', "
    "due_date TEXT NOT NULL DEFAULT '', "
    "priority TEXT NOT NULL CHECK (priority IN ('low', 'medium', 'high')), "
    "completed INTEGER NOT NULL CHECK (completed IN (0, 1)), "
    "created_at TEXT NOT NULL, "
    "completed_at TEXT, "
    "position INTEGER NOT NULL);",
    "CREATE INDEX IF NOT EXISTS tasks_project_id ON tasks(project_id);",
};

constexpr const char* insert_project_sql =
    "INSERT INTO projects (id, name, description, color, created_at, position) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr const char* insert_task_sql =
    "INSERT INTO tasks (id, project_id, title, note, due_date, priority, completed, created_at, "
    "completed_at, position) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
constexpr const char* select_projects_sql =
    "SELECT id, name, description, color, created_at FROM projects ORDER BY position";
constexpr const char* select_tasks_sql =
    "SELECT id, project_id, title, note, due_date, priority, completed, created_at, completed_at "
    "FROM tasks ORDER BY position";

Result<void> exec(Connection& connection, const char* sql, std::string_view attempt) {
    if (sqlite3_exec(connection.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return fail(attempt, connection.error_message());
    }
    return {};
}

Result<Statement> prepare(Connection& connection, const char* sql, std::string_view attempt) {
    sqlite3_stmt* handle = nullptr;
    const int code = sqlite3_prepare_v2(connection.get(), sql, -1, &handle, nullptr);
    Statement statement(handle);
    if (code != SQLITE_OK) {
        return fail(attempt, connection.error_message());
    }
    return statement;
}

// Binds a text that outlives the statement's next step, so SQLite need not copy it.
void bind_text(sqlite3_stmt* statement, int index, std::string_view text) {
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

// Steps an insert to its end and makes the statement ready for the next row. SQLite's message is
// taken before the reset so that it describes the failed step.
Result<void> run_insert(Connection& connection, sqlite3_stmt* statement, std::string_view attempt) {
    const int code = sqlite3_step(statement);
    if (code != SQLITE_DONE) {
        Failure failure = fail(attempt, connection.error_message());
        sqlite3_reset(statement);
        return failure;
    }
    sqlite3_reset(statement);
    return {};
}

// Reads one text column. Only completed_at may be NULL; anything but valid UTF-8 text is refused
// so that a damaged row never reaches the page as malformed JSON.
Result<void> column_text(sqlite3_stmt* statement, int column, std::string& target) {
    const int type = sqlite3_column_type(statement, column);
    if (type != SQLITE_TEXT) {
        static constexpr const char* type_names[] = {"", "Integer", "Real", "Text", "Blob", "Null"};
        return Failure{std::string("Invalid column type ") + type_names[type] +
                       " at index: " + std::to_string(column) +
                       ", name: " + sqlite3_column_name(statement, column)};
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
    if (!simdjson::validate_utf8(text, size)) {
        return Failure{std::string("invalid UTF-8 text at index: ") + std::to_string(column) +
                       ", name: " + sqlite3_column_name(statement, column)};
    }
    target.assign(text, size);
    return {};
}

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
    std::string* targets[] = {&task.id,       &task.project_id, &task.title, &task.note,
                              &task.due_date, &task.priority,   nullptr,     &task.created_at};
    for (int column = 0; column < 8; ++column) {
        if (column == 6) {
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

// Reads every row of `sql` into `list`. The three stages fail with their own words: preparing
// ("Could not read {what}"), the first step that starts the query ("Could not query {what}"),
// and later rows or column conversion ("Could not decode {what}"). No partial list is given.
template <typename Record, typename ReadRow>
Result<std::vector<Record>> read_all(Connection& connection, const char* sql, std::string_view what,
                                     ReadRow read_row) {
    auto prepared = prepare(connection, sql, "Could not read " + std::string(what));
    if (!prepared) {
        return std::move(prepared).failure();
    }
    sqlite3_stmt* statement = prepared.value().get();
    std::vector<Record> list;
    for (bool first = true;; first = false) {
        const int code = sqlite3_step(statement);
        if (code == SQLITE_DONE) {
            break;
        }
        if (code != SQLITE_ROW) {
            return fail((first ? "Could not query " : "Could not decode ") + std::string(what),
                        connection.error_message());
        }
        Record record;
        if (auto read = read_row(statement, record); !read) {
            return fail("Could not decode " + std::string(what), read.error());
        }
        list.push_back(std::move(record));
    }
    return list;
}

Result<void> replace_in_transaction(Connection& connection, const AppData& workspace) {
    if (auto deleted =
            exec(connection, "DELETE FROM tasks", "Could not replace existing Veltrow data");
        !deleted) {
        return deleted;
    }
    if (auto deleted =
            exec(connection, "DELETE FROM projects", "Could not replace existing Veltrow data");
        !deleted) {
        return deleted;
    }

    if (!workspace.projects.empty()) {
        auto prepared = prepare(connection, insert_project_sql,
                                "Could not save project '" + workspace.projects.front().name + "'");
        if (!prepared) {
            return std::move(prepared).failure();
        }
        sqlite3_stmt* insert = prepared.value().get();
        for (std::size_t i = 0; i < workspace.projects.size(); ++i) {
            const Project& project = workspace.projects[i];
            bind_text(insert, 1, project.id);
            bind_text(insert, 2, project.name);
            bind_text(insert, 3, project.description);
            bind_text(insert, 4, project.color);
            bind_text(insert, 5, project.created_at);
            sqlite3_bind_int64(insert, 6, static_cast<sqlite3_int64>(i));
            if (auto inserted =
                    run_insert(connection, insert, "Could not save project '" + project.name + "'");
                !inserted) {
                return inserted;
            }
        }
    }

    if (!workspace.tasks.empty()) {
        auto prepared = prepare(connection, insert_task_sql,
                                "Could not save task '" + workspace.tasks.front().title + "'");
        if (!prepared) {
            return std::move(prepared).failure();
        }
        sqlite3_stmt* insert = prepared.value().get();
        for (std::size_t j = 0; j < workspace.tasks.size(); ++j) {
            const Task& task = workspace.tasks[j];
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
                sqlite3_bind_null(insert, 9);
            }
            sqlite3_bind_int64(insert, 10, static_cast<sqlite3_int64>(j));
            if (auto inserted =
                    run_insert(connection, insert, "Could not save task '" + task.title + "'");
                !inserted) {
                return inserted;
            }
        }
    }

    if (auto flagged = exec(
            connection, "INSERT OR REPLACE INTO metadata (key, value) VALUES ('initialized', '1')",
            "Could not mark the database as initialized");
        !flagged) {
        return flagged;
    }
    return exec(connection, "COMMIT", "Could not commit Veltrow data");
}

}  // namespace

Result<Connection> open_database(const DataDirectoryLookup& lookup) {
    auto directory = lookup();
    if (!directory) {
        return fail("Could not find the application data directory", directory.error());
    }
    std::error_code error;
    std::filesystem::create_directories(directory.value(), error);
    if (error) {
        return fail("Could not create the application data directory", error.message());
    }
    const std::string path = path_as_utf8(directory.value() / database_file_name);
    if (path.find('\0') != std::string::npos) {
        return fail("Could not open the Veltrow database", "path contains a NUL byte");
    }

    sqlite3* handle = nullptr;
    const int code =
        sqlite3_open_v2(path.c_str(), &handle,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // SQLite hands out a connection even when opening fails; adopt it first so it is closed.
    Connection connection(handle);
    if (code != SQLITE_OK) {
        return fail("Could not open the Veltrow database",
                    handle ? connection.error_message() : sqlite3_errstr(code));
    }
    sqlite3_busy_timeout(connection.get(), busy_timeout_ms);

    for (const char* statement : schema_batch) {
        if (auto ran = exec(connection, statement, "Could not prepare the Veltrow database");
            !ran) {
            return std::move(ran).failure();
        }
    }
    return connection;
}

Result<void> replace_stored_workspace(Connection& connection, const AppData& workspace) {
    if (auto began = exec(connection, "BEGIN DEFERRED", "Could not start a database transaction");
        !began) {
        return began;
    }
    auto replaced = replace_in_transaction(connection, workspace);
    // A failed step may have ended the transaction itself (SQLite rolls back on some errors);
    // roll back only when one is still open, and ignore the outcome: the step's text is the news.
    if (!replaced && connection.in_transaction()) {
        sqlite3_exec(connection.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return replaced;
}

Result<AppData> load_stored_workspace(const DataDirectoryLookup& lookup,
                                      const std::optional<AppData>& initial) {
    auto opened = open_database(lookup);
    if (!opened) {
        return std::move(opened).failure();
    }
    Connection& connection = opened.value();

    bool initialized = false;
    {
        auto prepared =
            prepare(connection, "SELECT EXISTS(SELECT 1 FROM metadata WHERE key = 'initialized')",
                    "Could not inspect the Veltrow database");
        if (!prepared) {
            return std::move(prepared).failure();
        }
        if (sqlite3_step(prepared.value().get()) != SQLITE_ROW) {
            return fail("Could not inspect the Veltrow database", connection.error_message());
        }
        initialized = sqlite3_column_int64(prepared.value().get(), 0) != 0;
    }

    if (!initialized) {
        if (initial) {
            if (auto seeded = replace_stored_workspace(connection, *initial); !seeded) {
                return std::move(seeded).failure();
            }
        } else if (auto flagged = exec(
                       connection, "INSERT INTO metadata (key, value) VALUES ('initialized', '1')",
                       "Could not initialize the Veltrow database");
                   !flagged) {
            return std::move(flagged).failure();
        }
    }

    AppData workspace;
    auto projects = read_all<Project>(connection, select_projects_sql, "projects", read_project);
    if (!projects) {
        return std::move(projects).failure();
    }
    workspace.projects = std::move(projects).value();
    auto tasks = read_all<Task>(connection, select_tasks_sql, "tasks", read_task);
    if (!tasks) {
        return std::move(tasks).failure();
    }
    workspace.tasks = std::move(tasks).value();
    return workspace;
}

}  // namespace veltrow
