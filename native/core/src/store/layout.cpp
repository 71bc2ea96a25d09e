// The store's layout and its marks, and opening a store (see layout.h).
#include "store/layout.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "store/sql_steps.h"
#include "veltrow/store/store.h"

namespace veltrow {

using store_detail::column_text;
using store_detail::exec;
using store_detail::read_all;
using store_detail::read_marks;
using store_detail::refusal;

namespace {

// Settings of the connection; the journal mode cannot change inside a transaction.
constexpr const char* store_settings[] = {
    "PRAGMA foreign_keys = ON;",
    "PRAGMA journal_mode = WAL;",
};

struct SchemaObject {
    const char* name;
    const char* sql;
};

// The layout of store_layout 1. Each statement leaves an object that exists as it is.
//
// Every write to projects or tasks by anything but the write path here (the sqlite3 shell, a
// build from before the fingerprint, another tool) forgets the recorded fingerprint, so the next
// check computes it from the rows and a window that loaded earlier is stale. The write path
// records the fingerprint again after its rows.
constexpr SchemaObject schema_objects[] = {
    {"metadata",
     "CREATE TABLE IF NOT EXISTS metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL);"},
    {"projects",
     "CREATE TABLE IF NOT EXISTS projects ("
     "id TEXT PRIMARY KEY, "
     "name TEXT NOT NULL, "
     "description TEXT NOT NULL DEFAULT '', "
     "color TEXT NOT NULL, "
     "created_at TEXT NOT NULL, "
     "position INTEGER NOT NULL);"},
    {"tasks",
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
     "position INTEGER NOT NULL);"},
    {"tasks_project_id", "CREATE INDEX IF NOT EXISTS tasks_project_id ON tasks(project_id);"},
    {"projects_insert_forgets_fingerprint",
     "CREATE TRIGGER IF NOT EXISTS projects_insert_forgets_fingerprint AFTER INSERT ON projects "
     "BEGIN DELETE FROM metadata WHERE key = 'fingerprint'; END;"},
    {"projects_update_forgets_fingerprint",
     "CREATE TRIGGER IF NOT EXISTS projects_update_forgets_fingerprint AFTER UPDATE ON projects "
     "BEGIN DELETE FROM metadata WHERE key = 'fingerprint'; END;"},
    {"projects_delete_forgets_fingerprint",
     "CREATE TRIGGER IF NOT EXISTS projects_delete_forgets_fingerprint AFTER DELETE ON projects "
     "BEGIN DELETE FROM metadata WHERE key = 'fingerprint'; END;"},
    {"tasks_insert_forgets_fingerprint",
     "CREATE TRIGGER IF NOT EXISTS tasks_insert_forgets_fingerprint AFTER INSERT ON tasks "
     "BEGIN DELETE FROM metadata WHERE key = 'fingerprint'; END;"},
    {"tasks_update_forgets_fingerprint",
     "CREATE TRIGGER IF NOT EXISTS tasks_update_forgets_fingerprint AFTER UPDATE ON tasks "
     "BEGIN DELETE FROM metadata WHERE key = 'fingerprint'; END;"},
    {"tasks_delete_forgets_fingerprint",
     "CREATE TRIGGER IF NOT EXISTS tasks_delete_forgets_fingerprint AFTER DELETE ON tasks "
     "BEGIN DELETE FROM metadata WHERE key = 'fingerprint'; END;"},
};

// True when every object of the layout exists.
Result<bool> has_whole_schema(Connection& connection) {
    auto names = read_all<std::string>(
        connection, "SELECT name FROM sqlite_master", "the Veltrow database's layout",
        [](sqlite3_stmt* statement, std::string& name) { return column_text(statement, 0, name); });
    if (!names) {
        return std::move(names).failure();
    }
    for (const SchemaObject& object : schema_objects) {
        if (std::find(names.value().begin(), names.value().end(), object.name) ==
            names.value().end()) {
            return false;
        }
    }
    return true;
}

// Creates what is missing of the layout and marks the store, in one write transaction so one
// sync covers it all. The marks are read again under the write lock: a newer build may have
// taken the store over since they were first read.
Result<void> bring_up_to_date(Connection& connection) {
    constexpr std::string_view attempt = "Could not prepare the Veltrow database";
    auto transaction = Transaction::begin(connection, Transaction::Lock::immediate);
    if (!transaction) {
        return std::move(transaction).failure();
    }
    auto marks = read_marks(connection, attempt);
    if (!marks) {
        return std::move(marks).failure();
    }
    if (const std::string refused = refusal(marks.value()); !refused.empty()) {
        return fail("Could not open the Veltrow database", refused, FailureKind::incompatible);
    }
    for (const SchemaObject& object : schema_objects) {
        if (auto ran = exec(connection, object.sql, attempt); !ran) {
            return ran;
        }
    }
    const std::string mark = "PRAGMA application_id = " + std::to_string(store_application_id) +
                             "; PRAGMA user_version = " + std::to_string(store_layout) + ";";
    if (auto marked = exec(connection, mark.c_str(), attempt); !marked) {
        return marked;
    }
    return transaction.value().commit(attempt);
}

}  // namespace

namespace store_detail {

Result<StoreMarks> read_marks(Connection& connection, std::string_view attempt) {
    auto prepared = prepare(
        connection,
        "SELECT application_id, user_version FROM pragma_application_id, pragma_user_version",
        attempt);
    if (!prepared) {
        return std::move(prepared).failure();
    }
    sqlite3_stmt* statement = prepared.value().get();
    if (sqlite3_step(statement) != SQLITE_ROW) {
        return connection.failure(attempt);
    }
    return StoreMarks{sqlite3_column_int64(statement, 0), sqlite3_column_int64(statement, 1)};
}

std::string refusal(const StoreMarks& marks) {
    if (marks.application_id != 0 && marks.application_id != store_application_id) {
        char id[16];
        std::snprintf(id, sizeof id, "0x%08x", static_cast<std::uint32_t>(marks.application_id));
        return std::string("the file belongs to another program (application id ") + id + ")";
    }
    if (marks.layout > store_layout) {
        return "it was written by a newer version of Veltrow (layout " +
               std::to_string(marks.layout) + "; this version reads layout " +
               std::to_string(store_layout) + ")";
    }
    return {};
}

Result<OpenStore> open_store(const DataDirectoryLookup& lookup, int busy_wait_ms) {
    auto directory = lookup();
    if (!directory) {
        return wrap("Could not find the application data directory",
                    std::move(directory).failure());
    }
    std::error_code error;
    std::filesystem::create_directories(directory.value(), error);
    if (error) {
        return fail("Could not create the application data directory", error.message());
    }
    auto opened = Connection::open(directory.value() / database_file_name,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!opened) {
        return fail("Could not open the Veltrow database", opened.error());
    }
    Connection connection = std::move(opened).value();
    sqlite3_busy_timeout(connection.get(), busy_wait_ms);

    // The marks are read before anything is set or written, so a refused file stays as it was.
    auto marks = read_marks(connection, "Could not prepare the Veltrow database");
    if (!marks) {
        return std::move(marks).failure();
    }
    if (const std::string refused = refusal(marks.value()); !refused.empty()) {
        return fail("Could not open the Veltrow database", refused, FailureKind::incompatible);
    }
    for (const char* statement : store_settings) {
        if (auto ran = exec(connection, statement, "Could not prepare the Veltrow database");
            !ran) {
            return std::move(ran).failure();
        }
    }
    // A store of this layout is only read here; a new one, or one from before the marks or the
    // fingerprint triggers, is brought up to date once.
    bool current = marks.value().application_id == store_application_id &&
                   marks.value().layout == store_layout;
    if (current) {
        auto whole = has_whole_schema(connection);
        if (!whole) {
            return std::move(whole).failure();
        }
        current = whole.value();
    }
    if (!current) {
        if (auto updated = bring_up_to_date(connection); !updated) {
            return std::move(updated).failure();
        }
    }
    return OpenStore{std::move(directory).value(), std::move(connection)};
}

}  // namespace store_detail

}  // namespace veltrow
