/*
 * Keeps the workspace of projects and tasks in an SQLite database and replaces it as one unit on
 * each save. A load seeds a new store once, reads rows and fingerprint from one snapshot, and
 * leaves the fingerprint in the session's last_seen. A save takes the write lock, compares
 * last_seen with what is stored, makes a backup when one is due, rewrites both tables and commits.
 * A session should therefore load before it saves: with last_seen empty, the check for another
 * window's changes is skipped.
 */
#include "veltrow/store.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <system_error>

#include "simdjson.h"
#include "store_internal.h"
#include "veltrow/backup.h"

namespace veltrow {
namespace {

// How long SQLite keeps retrying a lock held by another connection before the statement fails as
// busy.
constexpr int busy_timeout_ms = 5000;

// Settings of the connection; the journal mode cannot change inside a transaction.
constexpr const char* store_settings[] = {
    "PRAGMA foreign_keys = ON;",
    "PRAGMA journal_mode = WAL;",
};

// Runs on every open, so each statement must do nothing when its table or index exists. For the
// same reason an edit here does not reach a table that an earlier run already made. The position
// columns hold the list order, which the rows themselves do not have.
constexpr const char* schema_batch[] = {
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

// The parameter numbers are a contract with BindProject: ?1 to ?5 are bound there, and ?6 is its
// position_column, filled by insert_all.
constexpr const char* insert_project_sql =
    "INSERT INTO projects (id, name, description, color, created_at, position) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
// BindTask binds ?1 to ?9 in this order; ?10 is the position that insert_all adds.
constexpr const char* insert_task_sql =
    "INSERT INTO tasks (id, project_id, title, note, due_date, priority, completed, created_at, "
    "completed_at, position) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
// read_project reads these columns by index, so their order must match its list of targets.
constexpr const char* select_projects_sql =
    "SELECT id, name, description, color, created_at FROM projects ORDER BY position";
constexpr const char* select_fingerprint_sql =
    "SELECT value FROM metadata WHERE key = 'fingerprint'";
// EXISTS gives one row holding 0 or 1 even when the key is absent, which lets is_initialized treat
// a missing row as an error.
constexpr const char* select_initialized_sql =
    "SELECT EXISTS(SELECT 1 FROM metadata WHERE key = 'initialized')";
// read_task depends on this order: completed is column 6 and completed_at is column 8, and both
// are handled apart from the plain texts.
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
    // The handle gets its owner before the code is checked, so every return below leaves it to
    // Statement.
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
    // The type has to be asked first, because sqlite3_column_text would quietly convert a number
    // or a blob to text and the damage would go unseen.
    const int type = sqlite3_column_type(statement, column);
    if (type != SQLITE_TEXT) {
        // Indexed by SQLite's type codes, which run from 1 for an integer to 5 for NULL, so slot 0
        // is only a filler. A NULL title in the tasks query gives "Invalid column type Null at
        // index: 2, name: title".
        static constexpr const char* type_names[] = {"", "Integer", "Real", "Text", "Blob", "Null"};
        return Failure{std::string("Invalid column type ") + type_names[type] +
                       " at index: " + std::to_string(column) +
                       ", name: " + sqlite3_column_name(statement, column)};
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    // Asked after sqlite3_column_text, so it counts the bytes of the UTF-8 form just fetched.
    // Using this size instead of a terminating zero also keeps text with an embedded zero whole.
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
    if (!simdjson::validate_utf8(text, size)) {
        return Failure{std::string("invalid UTF-8 text at index: ") + std::to_string(column) +
                       ", name: " + sqlite3_column_name(statement, column)};
    }
    target.assign(text, size);
    return {};
}

Result<void> read_project(sqlite3_stmt* statement, Project& project) {
    // One target per column of select_projects_sql, in the same order; the loop bound of 5 has to
    // change along with both.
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
    // Slot 6 is null because completed is not text; the loop branches off at that index before the
    // pointer would be used.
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
    // Only here is NULL a legal value, meaning that no completion time is stored. Any other type
    // still goes through column_text and gets the same type and UTF-8 checks as the required
    // columns.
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
    // `first` is true for the opening step only. An error there is worded as a failed query, while
    // the same error after a row has arrived is worded as a failed decode.
    for (bool first = true;; first = false) {
        const int code = sqlite3_step(statement);
        if (code == SQLITE_DONE) {
            break;
        }
        if (code != SQLITE_ROW) {
            return fail((first ? "Could not query " : "Could not decode ") + std::string(what),
                        connection.error_message());
        }
        // A fresh record for each row, so nothing carries over from the row before it.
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
    // Each step folds the new value into the state left by all earlier ones, so the result depends
    // on the order of the values as well as on the values.
    void number(std::uint64_t value) {
        state_ = (state_ ^ value) * 0x9e3779b97f4a7c15ULL;
        state_ ^= state_ >> 29;
    }

    void text(std::string_view value) {
        // Without the length, the fields "ab", "c" and "a", "bc" could feed the same bytes. With
        // it, the first pair starts with 2 and the second with 1.
        number(value.size());
        std::size_t i = 0;
        // Takes whole eight-byte words. A text of 20 bytes gives words at offsets 0 and 8 and
        // leaves the last 4 bytes to the block below.
        for (; i + 8 <= value.size(); i += 8) {
            std::uint64_t word;
            // memcpy reads the word from any address; a cast pointer would need the text to be
            // aligned.
            std::memcpy(&word, value.data() + i, 8);
            number(word);
        }
        if (i < value.size()) {
            // The unused bytes of the last word must be zero, or equal texts would hash
            // differently. The length already hashed tells a short text from the same text with
            // real zero bytes at its end.
            std::uint64_t word = 0;
            std::memcpy(&word, value.data() + i, value.size() - i);
            number(word);
        }
    }

    // Mixes a copy, so the running state stays as it was and the hasher could take further values.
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
    // Fingerprints are kept in the database, so a change to this value, the mixing or the field
    // order makes an unchanged workspace differ from the value an earlier save recorded.
    std::uint64_t state_ = 0xcbf29ce484222325ULL;
};

std::string fingerprint_text(WorkspaceFingerprint fingerprint) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(16, '0');
    // Fills from the right, four bits at a time, and keeps leading zeros: 42 becomes fourteen
    // zeros followed by "2a". recorded_fingerprint accepts exactly this form of 16 lowercase
    // digits.
    for (int i = 15; i >= 0; --i, fingerprint >>= 4) {
        text[static_cast<std::size_t>(i)] = digits[fingerprint & 0xf];
    }
    return text;
}

// Tells whether the store was ever seeded or saved, which row counts cannot show: a workspace the
// user has emptied is initialised too and must not be seeded again.
Result<bool> is_initialized(Connection& connection) {
    auto prepared =
        prepare(connection, select_initialized_sql, "Could not inspect the Veltrow database");
    if (!prepared) {
        return std::move(prepared).failure();
    }
    if (sqlite3_step(prepared.value().get()) != SQLITE_ROW) {
        return fail("Could not inspect the Veltrow database", connection.error_message());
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
        return fail("Could not inspect the Veltrow database", connection.error_message());
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    WorkspaceFingerprint value = 0;
    // A value of the wrong length counts as not recorded rather than as an error, so the callers
    // fall back to hashing the rows. The digit check below does the same for any character outside
    // 0-9 and a-f.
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
        // The shift binds tighter than the or. For the digits "2a" the value goes from 2 to 2 * 16
        // + 10 = 42.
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
    // This costs a read of both tables. It hashes with the same fingerprint_of that a load uses
    // when nothing is recorded, so the two results can be compared.
    auto stored = read_rows(connection);
    if (!stored) {
        return std::move(stored).failure();
    }
    return fingerprint_of(stored.value());
}

template <typename Record, typename Bind>
Result<void> insert_all(Connection& connection, const char* sql, const std::vector<Record>& list,
                        std::string_view kind, Bind bind) {
    // Besides saving work, this guards list.front() below, which needs at least one record.
    if (list.empty()) {
        return {};
    }
    const auto attempt = [&](const std::string& name) {
        return "Could not save " + std::string(kind) + " '" + name + "'";
    };
    // No row has been tried yet when preparing fails, so the message names the first record.
    auto prepared = prepare(connection, sql, attempt(list.front().*Bind::name));
    if (!prepared) {
        return std::move(prepared).failure();
    }
    sqlite3_stmt* insert = prepared.value().get();
    // One prepared statement serves the whole list. The index becomes the position, counted from
    // 0, and the ORDER BY of the select statements brings the list back in the same order.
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

// Tells insert_all how to store a project: the member that names it in error messages, the
// parameter that takes its position, and the binding of the rest. The bound texts are not copied,
// so the project must stay unchanged until its insert has been stepped.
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

// The counterpart for tasks, which have a title instead of a name; failures read like "Could not
// save task 'Buy milk'".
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
            // Needed even though unbound parameters start as NULL: resetting a statement keeps its
            // bindings, so an open task would otherwise inherit the completion time of the
            // completed task before it.
            sqlite3_bind_null(insert, 9);
        }
    }
};

// Writes `workspace` over whatever is stored, inside the caller's transaction, and records that
// the store is initialised and what it now holds.
Result<void> write_rows(Connection& connection, const AppData& workspace,
                        WorkspaceFingerprint fingerprint) {
    // Tasks go first, so deleting the projects finds no children left for its cascade to remove.
    for (const char* sql : {"DELETE FROM tasks", "DELETE FROM projects"}) {
        if (auto deleted = exec(connection, sql, "Could not replace existing Veltrow data");
            !deleted) {
            return deleted;
        }
    }
    // Projects must be stored before tasks, because foreign keys are enforced and each task has to
    // refer to an existing project. A task with an unknown project_id makes its insert fail, and
    // with it the whole write.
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
    // Only hexadecimal digits are put into the SQL text, so no quoting is needed. OR REPLACE is
    // required because both keys are already present from the second save on.
    const std::string record =
        "INSERT OR REPLACE INTO metadata (key, value) VALUES ('initialized', '1'), "
        "('fingerprint', '" +
        fingerprint_text(fingerprint) + "')";
    return exec(connection, record.c_str(), "Could not mark the database as initialized");
}

// The directory is kept beside the connection because write_workspace needs it again to find the
// database file and the backups.
struct OpenStore {
    std::filesystem::path directory;
    Connection connection;
};

// Finds or creates the directory, opens the file, applies the settings and makes sure the tables
// exist. Loads, saves and imports all start here, so the rest of their code can count on the full
// schema.
Result<OpenStore> open_store(const DataDirectoryLookup& lookup) {
    auto directory = lookup();
    if (!directory) {
        return fail("Could not find the application data directory", directory.error());
    }
    std::error_code error;
    // An existing directory is not an error here; only a real failure to create one sets `error`.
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
    // Set before the first statement, since switching the journal mode or reading the schema can
    // already meet another window's lock.
    sqlite3_busy_timeout(connection.get(), busy_timeout_ms);

    // Foreign key enforcement belongs to the connection, not to the file, so it must be turned on
    // at every open; like the journal mode, it cannot be switched inside a transaction.
    for (const char* statement : store_settings) {
        if (auto ran = exec(connection, statement, "Could not prepare the Veltrow database");
            !ran) {
            return std::move(ran).failure();
        }
    }
    // The tables of a new store are made in one transaction, so one sync covers them all; on a
    // store that has them nothing is written and no write lock is taken.
    auto schema = Transaction::begin(connection, Transaction::Lock::deferred);
    if (!schema) {
        return std::move(schema).failure();
    }
    for (const char* statement : schema_batch) {
        if (auto ran = exec(connection, statement, "Could not prepare the Veltrow database");
            !ran) {
            return std::move(ran).failure();
        }
    }
    if (auto committed = schema.value().commit("Could not prepare the Veltrow database");
        !committed) {
        return std::move(committed).failure();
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
    // The caller's own check ran without the lock, so its answer may be out of date. This one,
    // made under the write lock, decides.
    auto initialized = is_initialized(connection);
    if (!initialized) {
        return std::move(initialized).failure();
    }
    if (initialized.value()) {
        return {};
    }
    // With initial data the rows, the flag and the fingerprint are written together. Without it
    // only the flag is set, and the following load computes the fingerprint from the rows.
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
// replaces whatever is stored and always backs it up first.
enum class Writer { window, import };

// The one write path of saves and imports: check, back up, replace, commit.
Result<void> write_workspace(const DataDirectoryLookup& lookup, const AppData& workspace,
                             StoreSession& session, Writer writer) {
    auto opened = open_store(lookup);
    if (!opened) {
        return std::move(opened).failure();
    }
    auto& [directory, connection] = opened.value();
    // Hashed before the lock is requested, which shortens the time other windows have to wait.
    const WorkspaceFingerprint incoming = fingerprint_of(workspace);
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
    // A store that was never initialised holds nothing to compare or to back up, so even an import
    // goes straight to the write.
    if (initialized.value()) {
        auto stored = stored_fingerprint(connection);
        if (!stored) {
            return std::move(stored).failure();
        }
        // Suppose windows A and B both load fingerprint 1. A saves, so the store and A's session
        // move to 2. When B saves, the stored 2 differs from its last_seen 1 and the save is
        // refused, which keeps A's changes.
        if (writer == Writer::window && session.last_seen && stored.value() != *session.last_seen) {
            return Failure{std::string(stale_workspace_text)};
        }
        const std::filesystem::path backups = directory / backups_directory_name;
        const std::time_t now = session.now();
        // For a window the order of tests matters: an unchanged save needs no copy, so the backups
        // are looked at only when the content differs. The second changed save of a day finds that
        // day's backup and makes none.
        const bool due = writer == Writer::import ||
                         (stored.value() != incoming && !has_backup_of_day(backups, now));
        if (due) {
            // Runs before write_rows, so this transaction has changed nothing yet and the copy is
            // of the data about to be replaced.
            auto copied = back_up_database(directory / database_file_name, backups, now);
            // A failed backup stops an import, which replaces data without a stale check. A
            // window's save goes on and only reports the failure, so the user's current edits
            // still get stored.
            if (!copied && writer == Writer::import) {
                return std::move(copied).failure();
            }
            if (!copied && session.report) {
                session.report(copied.error());
            }
        }
    }
    if (auto written = write_rows(connection, workspace, incoming); !written) {
        return written;
    }
    if (auto committed = transaction.value().commit("Could not commit Veltrow data"); !committed) {
        return committed;
    }
    // Moved only after the commit, so a failed save leaves the session as it was. The new value
    // equals the recorded one, so this window's next save passes the check unless another writer
    // comes between.
    session.last_seen = incoming;
    return {};
}

}  // namespace

void report_to_standard_error(const std::string& line) {
    std::fprintf(stderr, "veltrow: %s\n", line.c_str());
}

// Covers every stored field, and the list order through the order of hashing. A new field has to
// be added here too, or a change to it alone would go unnoticed when saves are compared. The
// counts put ahead of each list mark where projects end and tasks begin.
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
        // The flag separates a missing completion time from an empty one: the first feeds just 0,
        // the second feeds 1 and then the length 0.
        hasher.number(task.completed_at ? 1 : 0);
        if (task.completed_at) {
            hasher.text(*task.completed_at);
        }
    }
    return hasher.finish();
}

Result<Connection> open_database(const DataDirectoryLookup& lookup) {
    auto opened = open_store(lookup);
    if (!opened) {
        return std::move(opened).failure();
    }
    return std::move(opened.value().connection);
}

// Works on a connection the caller already has, and makes no stale check and no backup. It updates
// no session either, so a window that loaded earlier will find its last_seen out of date if the
// content changed.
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
    return write_workspace(lookup, workspace, session, Writer::window);
}

// Skips the comparison with last_seen but still updates it, so the importing window can go on
// saving afterwards.
Result<void> import_into_store(const DataDirectoryLookup& lookup, const AppData& workspace,
                               StoreSession& session) {
    return write_workspace(lookup, workspace, session, Writer::import);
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
    // Checked without a write lock first, so an ordinary start on an initialised store never has
    // to wait for a writer here.
    if (!initialized.value()) {
        if (auto seeded = initialize_once(connection, initial); !seeded) {
            return std::move(seeded).failure();
        }
    }

    // Begun after seeding, so the snapshot includes the seeded rows. Projects, tasks and
    // fingerprint are all read inside it and describe the same moment, even if another window
    // saves meanwhile.
    auto snapshot = Transaction::begin(connection, Transaction::Lock::deferred);
    if (!snapshot) {
        return std::move(snapshot).failure();
    }
    auto workspace = read_rows(connection, between_reads);
    if (!workspace) {
        return std::move(workspace).failure();
    }
    // Must be read before the snapshot ends. Otherwise another window's save could slip in and
    // pair old rows with a new fingerprint, and this window's next save would then overwrite that
    // work without being refused.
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
    // The empty function makes read_rows skip its call between the two reads.
    return detail::load_stored_workspace(lookup, initial, session, {});
}

// Reads a given file without touching it as a store: it opens read-only, creates no tables, seeds
// nothing and changes no session. A file without the expected tables therefore fails when the rows
// are read.
Result<AppData> read_database_file(const std::filesystem::path& path) {
    const std::string attempt = "Could not read the Veltrow database " + path_as_utf8(path);
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return fail(attempt, error ? error.message() : "no such file");
    }
    auto opened = Connection::open(path, SQLITE_OPEN_READONLY);
    if (!opened) {
        return fail(attempt, opened.error());
    }
    Connection connection = std::move(opened).value();
    sqlite3_busy_timeout(connection.get(), busy_timeout_ms);
    auto snapshot = Transaction::begin(connection, Transaction::Lock::deferred);
    if (!snapshot) {
        return fail(attempt, snapshot.error());
    }
    auto workspace = read_rows(connection);
    if (!workspace) {
        return fail(attempt, workspace.error());
    }
    return workspace;
}

}  // namespace veltrow
