#include "veltrow/store/store.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "simdjson.h"
#include "store/store_internal.h"
#include "veltrow/store/backup.h"

namespace veltrow {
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

constexpr const char* insert_project_sql =
    "INSERT INTO projects (id, name, description, color, created_at, position) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr const char* insert_task_sql =
    "INSERT INTO tasks (id, project_id, title, note, due_date, priority, completed, created_at, "
    "completed_at, position) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
constexpr const char* select_projects_sql =
    "SELECT id, name, description, color, created_at FROM projects ORDER BY position";
constexpr const char* select_fingerprint_sql =
    "SELECT value FROM metadata WHERE key = 'fingerprint'";
constexpr const char* select_initialized_sql =
    "SELECT EXISTS(SELECT 1 FROM metadata WHERE key = 'initialized')";
constexpr const char* select_tasks_sql =
    "SELECT id, project_id, title, note, due_date, priority, completed, created_at, completed_at "
    "FROM tasks ORDER BY position";

Result<void> exec(Connection& connection, const char* sql, std::string_view attempt) {
    if (sqlite3_exec(connection.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return connection.failure(attempt);
    }
    return {};
}

Result<Statement> prepare(Connection& connection, const char* sql, std::string_view attempt) {
    sqlite3_stmt* handle = nullptr;
    const int code = sqlite3_prepare_v2(connection.get(), sql, -1, &handle, nullptr);
    Statement statement(handle);
    if (code != SQLITE_OK) {
        return connection.failure(attempt);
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
        Failure failure = connection.failure(attempt);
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
            return connection.failure((first ? "Could not query " : "Could not decode ") +
                                      std::string(what));
        }
        Record record;
        if (auto read = read_row(statement, record); !read) {
            return fail("Could not decode " + std::string(what), read.error());
        }
        list.push_back(std::move(record));
    }
    return list;
}

// Hashes words rather than bytes: a save fingerprints the whole workspace, and a 10,000-task one
// is a few megabytes. Every text is preceded by its length, so no two field layouts collide.
class FingerprintHasher {
  public:
    void number(std::uint64_t value) {
        state_ = (state_ ^ value) * 0x9e3779b97f4a7c15ULL;
        state_ ^= state_ >> 29;
    }

    void text(std::string_view value) {
        number(value.size());
        std::size_t i = 0;
        for (; i + 8 <= value.size(); i += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, value.data() + i, 8);
            number(word);
        }
        if (i < value.size()) {
            std::uint64_t word = 0;
            std::memcpy(&word, value.data() + i, value.size() - i);
            number(word);
        }
    }

    WorkspaceFingerprint finish() const {
        std::uint64_t h = state_;
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        h *= 0xc4ceb9fe1a85ec53ULL;
        h ^= h >> 33;
        return h;
    }

  private:
    std::uint64_t state_ = 0xcbf29ce484222325ULL;
};

std::string fingerprint_text(WorkspaceFingerprint fingerprint) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, fingerprint >>= 4) {
        text[static_cast<std::size_t>(i)] = digits[fingerprint & 0xf];
    }
    return text;
}

Result<bool> is_initialized(Connection& connection) {
    auto prepared =
        prepare(connection, select_initialized_sql, "Could not inspect the Veltrow database");
    if (!prepared) {
        return std::move(prepared).failure();
    }
    if (sqlite3_step(prepared.value().get()) != SQLITE_ROW) {
        return connection.failure("Could not inspect the Veltrow database");
    }
    return sqlite3_column_int64(prepared.value().get(), 0) != 0;
}

// Reads both lists. Inside a transaction they come from one snapshot; `between` runs after the
// projects and before the tasks are read.
Result<AppData> read_rows(Connection& connection, const std::function<void()>& between = {}) {
    AppData workspace;
    auto projects = read_all<Project>(connection, select_projects_sql, "projects", read_project);
    if (!projects) {
        return std::move(projects).failure();
    }
    workspace.projects = std::move(projects).value();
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

// The fingerprint the last save recorded; none when the store was written by a version that
// recorded none.
Result<std::optional<WorkspaceFingerprint>> recorded_fingerprint(Connection& connection) {
    auto prepared =
        prepare(connection, select_fingerprint_sql, "Could not inspect the Veltrow database");
    if (!prepared) {
        return std::move(prepared).failure();
    }
    sqlite3_stmt* statement = prepared.value().get();
    const int code = sqlite3_step(statement);
    if (code == SQLITE_DONE) {
        return std::optional<WorkspaceFingerprint>();
    }
    if (code != SQLITE_ROW) {
        return connection.failure("Could not inspect the Veltrow database");
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    WorkspaceFingerprint value = 0;
    if (text == nullptr || std::strlen(text) != 16) {
        return std::optional<WorkspaceFingerprint>();
    }
    for (const char* c = text; *c != '\0'; ++c) {
        const int digit = *c >= '0' && *c <= '9'   ? *c - '0'
                          : *c >= 'a' && *c <= 'f' ? *c - 'a' + 10
                                                   : -1;
        if (digit < 0) {
            return std::optional<WorkspaceFingerprint>();
        }
        value = value << 4 | static_cast<unsigned>(digit);
    }
    return std::optional<WorkspaceFingerprint>(value);
}

// The fingerprint of what is stored: the recorded one, or one computed from the rows.
Result<WorkspaceFingerprint> stored_fingerprint(Connection& connection) {
    auto recorded = recorded_fingerprint(connection);
    if (!recorded) {
        return std::move(recorded).failure();
    }
    if (recorded.value()) {
        return *recorded.value();
    }
    auto stored = read_rows(connection);
    if (!stored) {
        return std::move(stored).failure();
    }
    return fingerprint_of(stored.value());
}

template <typename Record, typename Bind>
Result<void> insert_all(Connection& connection, const char* sql, const std::vector<Record>& list,
                        std::string_view kind, Bind bind) {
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
        bind(insert, list[i]);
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
            sqlite3_bind_null(insert, 9);
        }
    }
};

// Writes `workspace` over whatever is stored, inside the caller's transaction, and records that
// the store is initialised and what it now holds.
Result<void> write_rows(Connection& connection, const AppData& workspace,
                        WorkspaceFingerprint fingerprint) {
    for (const char* sql : {"DELETE FROM tasks", "DELETE FROM projects"}) {
        if (auto deleted = exec(connection, sql, "Could not replace existing Veltrow data");
            !deleted) {
            return deleted;
        }
    }
    if (auto inserted = insert_all(connection, insert_project_sql, workspace.projects, "project",
                                   BindProject{});
        !inserted) {
        return inserted;
    }
    if (auto inserted =
            insert_all(connection, insert_task_sql, workspace.tasks, "task", BindTask{});
        !inserted) {
        return inserted;
    }
    const std::string record =
        "INSERT OR REPLACE INTO metadata (key, value) VALUES ('initialized', '1'), "
        "('fingerprint', '" +
        fingerprint_text(fingerprint) + "')";
    return exec(connection, record.c_str(), "Could not mark the database as initialized");
}

struct OpenStore {
    std::filesystem::path directory;
    Connection connection;
};

// What a database file's header says about it.
struct StoreMarks {
    std::int64_t application_id = 0;
    std::int64_t layout = 0;
};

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

// Why this build must not read or write a file with these marks; empty when it may. A file with
// no application id is taken for a store from before the marks.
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

Result<OpenStore> open_store(const DataDirectoryLookup& lookup,
                             int busy_wait_ms = busy_timeout_ms) {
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

// Seeds a store that was never initialised. Two windows starting together both get here; the
// write lock makes the second one find the store initialised and leave it alone.
Result<void> initialize_once(Connection& connection, const std::optional<AppData>& initial) {
    auto transaction = Transaction::begin(connection, Transaction::Lock::immediate);
    if (!transaction) {
        return std::move(transaction).failure();
    }
    auto initialized = is_initialized(connection);
    if (!initialized) {
        return std::move(initialized).failure();
    }
    if (initialized.value()) {
        return {};
    }
    if (initial) {
        if (auto seeded = write_rows(connection, *initial, fingerprint_of(*initial)); !seeded) {
            return seeded;
        }
    } else if (auto flagged =
                   exec(connection, "INSERT INTO metadata (key, value) VALUES ('initialized', '1')",
                        "Could not initialize the Veltrow database");
               !flagged) {
        return flagged;
    }
    return transaction.value().commit("Could not commit Veltrow data");
}

// A window's save is checked against what the window last saw and backed up once a day; an import
// replaces whatever is stored and always backs it up, under a name of its own; an add writes the
// stored workspace with its additions and is backed up as an import is.
enum class Writer { window, import, add };

// The one write path of saves, imports and adds: check, replace, back up, commit, trim the
// backups. The rows are written before the backup is taken, so a workspace the store refuses (a
// foreign key, a check constraint) leaves the backups folder as it was. The backup's own
// connection reads what was committed before this transaction, which is what the backup is for,
// and old backups are removed only once the new workspace is committed. An add gives
// `additions`, which changes the stored workspace read under the write lock; `replacement` is
// then null.
Result<void> write_workspace(const DataDirectoryLookup& lookup, const AppData* replacement,
                             const StoredWorkspaceChange& additions, StoreSession& session,
                             Writer writer) {
    // Bringing an older store up to date needs the write lock too: the same wait applies.
    auto opened = open_store(lookup, write_wait_milliseconds(session));
    if (!opened) {
        return std::move(opened).failure();
    }
    auto& [directory, connection] = opened.value();
    sqlite3_busy_timeout(connection.get(), write_wait_milliseconds(session));
    // The write lock is taken before anything is read, so no other window can save between the
    // check and the replace.
    auto transaction = Transaction::begin(connection, Transaction::Lock::immediate);
    if (!transaction) {
        return std::move(transaction).failure();
    }
    auto initialized = is_initialized(connection);
    if (!initialized) {
        return std::move(initialized).failure();
    }
    AppData changed;
    if (writer == Writer::add) {
        auto stored = read_rows(connection);
        if (!stored) {
            return std::move(stored).failure();
        }
        changed = std::move(stored).value();
        if (!additions(changed)) {
            // Nothing to add: the store, its backups and every window stay as they are.
            return {};
        }
        replacement = &changed;
    }
    const AppData& workspace = *replacement;
    const WorkspaceFingerprint incoming = fingerprint_of(workspace);
    const std::filesystem::path backups = directory / backups_directory_name;
    const std::time_t now = session.now();
    bool due = false;
    if (initialized.value()) {
        auto stored = stored_fingerprint(connection);
        if (!stored) {
            return std::move(stored).failure();
        }
        if (writer == Writer::window && session.last_seen && stored.value() != *session.last_seen) {
            return Failure{std::string(stale_workspace_text), {}, FailureKind::stale};
        }
        due = writer != Writer::window ||
              (stored.value() != incoming && !has_backup_of_day(backups, now));
    }
    if (auto written = write_rows(connection, workspace, incoming); !written) {
        return written;
    }
    std::optional<std::filesystem::path> backup;
    if (due) {
        auto copied = back_up_database(
            directory / database_file_name, backups,
            writer == Writer::window ? BackupKind::daily : BackupKind::import, now);
        if (copied) {
            backup = std::move(copied).value();
        } else if (writer != Writer::window) {
            return std::move(copied).failure();
        } else {
            const Failure failure = std::move(copied).failure();
            if (session.report)
                session.report(failure.text);
            if (session.backup_failed)
                session.backup_failed(failure.cause.empty() ? failure.text : failure.cause);
        }
    }
    if (auto committed = transaction.value().commit("Could not commit Veltrow data"); !committed) {
        // The backup holds what is still stored; it goes with the failed write, so a failure
        // leaves the folder as it was and the next save of the day tries again.
        if (backup) {
            std::error_code ignored;
            std::filesystem::remove(*backup, ignored);
        }
        return committed;
    }
    if (backup) {
        remove_old_backups(backups);
    }
    session.last_seen = incoming;
    return {};
}

}  // namespace

void report_to_standard_error(const std::string& line) {
    std::fprintf(stderr, "veltrow: %s\n", line.c_str());
}

WorkspaceFingerprint fingerprint_of(const AppData& workspace) {
    FingerprintHasher hasher;
    hasher.number(workspace.projects.size());
    for (const Project& project : workspace.projects) {
        for (const std::string* field : {&project.id, &project.name, &project.description,
                                         &project.color, &project.created_at}) {
            hasher.text(*field);
        }
    }
    hasher.number(workspace.tasks.size());
    for (const Task& task : workspace.tasks) {
        for (const std::string* field : {&task.id, &task.project_id, &task.title, &task.note,
                                         &task.due_date, &task.priority, &task.created_at}) {
            hasher.text(*field);
        }
        hasher.number(task.completed ? 1 : 0);
        hasher.number(task.completed_at ? 1 : 0);
        if (task.completed_at) {
            hasher.text(*task.completed_at);
        }
    }
    return hasher.finish();
}

std::int64_t steady_milliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int write_wait_milliseconds(const StoreSession& session) {
    const std::int64_t answer_by = session.close_answer_by->load();
    if (answer_by == 0)
        return busy_timeout_ms;
    return static_cast<int>(
        std::clamp<std::int64_t>(answer_by - steady_milliseconds(), 0, busy_timeout_ms));
}

Result<Connection> open_database(const DataDirectoryLookup& lookup) {
    auto opened = open_store(lookup);
    if (!opened) {
        return std::move(opened).failure();
    }
    return std::move(opened.value().connection);
}

Result<void> replace_stored_workspace(Connection& connection, const AppData& workspace) {
    auto transaction = Transaction::begin(connection, Transaction::Lock::deferred);
    if (!transaction) {
        return std::move(transaction).failure();
    }
    if (auto written = write_rows(connection, workspace, fingerprint_of(workspace)); !written) {
        return written;
    }
    return transaction.value().commit("Could not commit Veltrow data");
}

Result<void> save_stored_workspace(const DataDirectoryLookup& lookup, const AppData& workspace,
                                   StoreSession& session) {
    return write_workspace(lookup, &workspace, {}, session, Writer::window);
}

Result<void> import_into_store(const DataDirectoryLookup& lookup, const AppData& workspace,
                               StoreSession& session) {
    return write_workspace(lookup, &workspace, {}, session, Writer::import);
}

Result<void> add_to_store(const DataDirectoryLookup& lookup, const StoredWorkspaceChange& additions,
                          StoreSession& session) {
    return write_workspace(lookup, nullptr, additions, session, Writer::add);
}

namespace detail {

Result<AppData> load_stored_workspace(const DataDirectoryLookup& lookup,
                                      const std::optional<AppData>& initial, StoreSession& session,
                                      const std::function<void()>& between_reads) {
    auto opened = open_database(lookup);
    if (!opened) {
        return std::move(opened).failure();
    }
    Connection& connection = opened.value();

    auto initialized = is_initialized(connection);
    if (!initialized) {
        return std::move(initialized).failure();
    }
    if (!initialized.value()) {
        if (auto seeded = initialize_once(connection, initial); !seeded) {
            return std::move(seeded).failure();
        }
    }

    auto snapshot = Transaction::begin(connection, Transaction::Lock::deferred);
    if (!snapshot) {
        return std::move(snapshot).failure();
    }
    auto workspace = read_rows(connection, between_reads);
    if (!workspace) {
        return std::move(workspace).failure();
    }
    auto recorded = recorded_fingerprint(connection);
    if (!recorded) {
        return std::move(recorded).failure();
    }
    if (auto ended = snapshot.value().commit("Could not read Veltrow data"); !ended) {
        return std::move(ended).failure();
    }
    session.last_seen = recorded.value() ? *recorded.value() : fingerprint_of(workspace.value());
    return workspace;
}

}  // namespace detail

Result<AppData> load_stored_workspace(const DataDirectoryLookup& lookup,
                                      const std::optional<AppData>& initial,
                                      StoreSession& session) {
    return detail::load_stored_workspace(lookup, initial, session, {});
}

namespace {

// Opens the database at `path` read-only, with no creation, checks its marks, and gives what
// `read` reads of it inside one read transaction. `wait` says whether a writer holding the lock
// is waited for (up to the busy timeout) or not.
template <typename Value, typename Read>
Result<Value> read_store_file(const std::filesystem::path& path, const std::string& attempt,
                              bool wait, const Read& read) {
    auto opened = Connection::open(path, SQLITE_OPEN_READONLY);
    if (!opened) {
        return fail(attempt, opened.error());
    }
    Connection connection = std::move(opened).value();
    if (wait)
        sqlite3_busy_timeout(connection.get(), busy_timeout_ms);
    auto snapshot = Transaction::begin(connection, Transaction::Lock::deferred);
    if (!snapshot) {
        return fail(attempt, snapshot.error());
    }
    auto marks = read_marks(connection, attempt);
    if (!marks) {
        return std::move(marks).failure();
    }
    if (const std::string refused = refusal(marks.value()); !refused.empty()) {
        return fail(attempt, refused);
    }
    return read(connection);
}

}  // namespace

Result<AppData> read_database_file(const std::filesystem::path& path) {
    const std::string attempt = "Could not read the Veltrow database " + path_as_utf8(path);
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return fail(attempt, error ? error.message() : "no such file");
    }
    return read_store_file<AppData>(path, attempt, true,
                                    [&attempt](Connection& connection) -> Result<AppData> {
                                        auto workspace = read_rows(connection);
                                        if (!workspace) {
                                            return fail(attempt, workspace.error());
                                        }
                                        return workspace;
                                    });
}

Result<std::optional<WorkspaceFingerprint>> read_recorded_fingerprint(
    const DataDirectoryLookup& lookup) {
    const std::string attempt = "Could not inspect the Veltrow database";
    auto directory = lookup();
    if (!directory) {
        return fail(attempt, directory.error());
    }
    const std::filesystem::path path = directory.value() / database_file_name;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return std::optional<WorkspaceFingerprint>();
    }
    // A writer holding the store is not waited for: the caller then does without.
    return read_store_file<std::optional<WorkspaceFingerprint>>(path, attempt, false,
                                                                recorded_fingerprint);
}

}  // namespace veltrow
