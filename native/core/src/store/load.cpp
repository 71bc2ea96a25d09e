// Loading the workspace from the store, seeding a new store once, and reading a database file or
// its recorded fingerprint without writing anything.
#include <sqlite3.h>

#include <system_error>

#include "store/fingerprint.h"
#include "store/layout.h"
#include "store/rows.h"
#include "store/sql_steps.h"
#include "store/store_internal.h"
#include "veltrow/store/store.h"

namespace veltrow {

using store_detail::exec;
using store_detail::is_initialized;
using store_detail::open_store;
using store_detail::read_marks;
using store_detail::read_rows;
using store_detail::recorded_fingerprint;
using store_detail::refusal;
using store_detail::write_rows;

namespace {

// Seeds a store that was never initialised. Two windows starting together both get here; the
// write lock makes the second one find the store initialised and leave it alone.
Result<void> initialize_once(Connection& connection, const std::optional<AppData>& initial) {
    auto transaction = Transaction::begin(connection, Transaction::Lock::immediate);
    if (!transaction) {
        return std::move(transaction).failure();
    }
    // The caller looked before holding the write lock, so its answer may be out of date; this one
    // holds until the transaction ends.
    auto initialized = is_initialized(connection);
    if (!initialized) {
        return std::move(initialized).failure();
    }
    if (initialized.value()) {
        // Nothing was written, so there is nothing to commit.
        return {};
    }
    // With no initial workspace the store is marked and stays empty. No fingerprint is recorded
    // then, so the load that follows computes one from the empty workspace.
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

}  // namespace

Result<Connection> open_database(const DataDirectoryLookup& lookup) {
    auto opened = open_store(lookup);
    if (!opened) {
        return std::move(opened).failure();
    }
    return std::move(opened.value().connection);
}

namespace detail {

// The pointer returned points into session.base, so it is good only while the session lives and
// its base is not replaced. On failure the session keeps what it held before, since both of its
// fields are set after the last step that can fail.
Result<const AppData*> load_stored_workspace(const DataDirectoryLookup& lookup,
                                             const std::optional<AppData>& initial,
                                             StoreSession& session,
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
    // This first look takes no write lock, so loading a store that is already initialised does not
    // queue behind a writer here.
    if (!initialized.value()) {
        if (auto seeded = initialize_once(connection, initial); !seeded) {
            return std::move(seeded).failure();
        }
    }

    // The rows and the recorded fingerprint must come from one snapshot. If a save landed between
    // the two reads, old rows would be paired with the new fingerprint, and
    // store_changed_since_seen would then report no change for a stale session.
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
    // The fingerprint is taken before the next line moves the workspace away. The recorded one
    // spares hashing all the rows again.
    session.last_seen = recorded.value() ? *recorded.value() : fingerprint_of(workspace.value());
    session.base = std::move(workspace).value();
    return &*session.base;
}

}  // namespace detail

namespace detail {

Result<std::filesystem::path> existing_database(const DataDirectoryLookup& lookup) {
    auto directory = lookup();
    if (!directory) {
        return wrap("Could not find the application data directory",
                    std::move(directory).failure());
    }
    std::filesystem::path database = directory.value() / database_file_name;
    std::error_code error;
    if (!std::filesystem::exists(database, error)) {
        return Failure{"there is no Veltrow database at " + path_as_utf8(database) +
                           "; open Veltrow once to make it",
                       {},
                       FailureKind::not_found};
    }
    return database;
}

}  // namespace detail

// Unlike the loads that go through open_database, this neither creates nor seeds a store. A
// missing database is turned away first, with the not_found kind.
Result<AppData> read_stored_workspace(const DataDirectoryLookup& lookup) {
    auto database = detail::existing_database(lookup);
    if (!database) {
        return std::move(database).failure();
    }
    return read_database_file(database.value());
}

Result<const AppData*> load_into_session(const DataDirectoryLookup& lookup,
                                         const std::optional<AppData>& initial,
                                         StoreSession& session) {
    // The empty function means there is nothing to run between the reads.
    return detail::load_stored_workspace(lookup, initial, session, {});
}

Result<AppData> load_stored_workspace(const DataDirectoryLookup& lookup,
                                      const std::optional<AppData>& initial,
                                      StoreSession& session) {
    auto loaded = load_into_session(lookup, initial, session);
    if (!loaded) {
        return std::move(loaded).failure();
    }
    // Returns a copy: the session keeps its own as the base, so the caller may change what it
    // gets.
    return *loaded.value();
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
    // The marks and whatever `read` takes come from the same snapshot, so a store taken over by a
    // newer build in between cannot pass the check with its old marks and then be read in its new
    // layout.
    auto snapshot = Transaction::begin(connection, Transaction::Lock::deferred);
    if (!snapshot) {
        return fail(attempt, snapshot.error());
    }
    auto marks = read_marks(connection, attempt);
    if (!marks) {
        // read_marks has already put `attempt` in its message, so the failure goes on as it is;
        // wrapping it would say the same words twice.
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
    // The system's reason is given when there is one. A directory at this path raises no error but
    // is not a regular file, so it gets the fixed words.
    if (!std::filesystem::is_regular_file(path, error)) {
        return fail(attempt, error ? error.message() : "no such file");
    }
    // Waits for a writer, because the caller needs the rows themselves; inspect_store passes false
    // and gives up at once.
    return read_store_file<AppData>(path, attempt, true,
                                    [&attempt](Connection& connection) -> Result<AppData> {
                                        auto workspace = read_rows(connection);
                                        if (!workspace) {
                                            return fail(attempt, workspace.error());
                                        }
                                        return workspace;
                                    });
}

namespace {

// Reads the store of the data directory without creating it and without waiting for a writer
// that holds it: `read` is given a connection inside one read transaction. With no database yet,
// gives `when_missing`.
template <typename Value, typename Read>
Result<Value> inspect_store(const DataDirectoryLookup& lookup, Value when_missing,
                            const Read& read) {
    const std::string attempt = "Could not inspect the Veltrow database";
    auto directory = lookup();
    if (!directory) {
        return fail(attempt, directory.error());
    }
    const std::filesystem::path path = directory.value() / database_file_name;
    std::error_code error;
    // Opening read-only does not create a file, so a store not made yet would come back as a
    // failure. Checking first turns that ordinary case into `when_missing`.
    if (!std::filesystem::is_regular_file(path, error)) {
        return when_missing;
    }
    return read_store_file<Value>(path, attempt, false, read);
}

}  // namespace

Result<std::optional<WorkspaceFingerprint>> read_recorded_fingerprint(
    const DataDirectoryLookup& lookup) {
    // A writer holding the store is not waited for: the caller then does without.
    return inspect_store(lookup, std::optional<WorkspaceFingerprint>(), recorded_fingerprint);
}

// Compares fingerprints, not times or counts of writes. If another window saves different rows,
// the recorded value differs from last_seen and the answer is true. If another program writes, the
// triggers drop the record and the rows are hashed instead, so a change that was undone again
// gives false. A busy store gives a failure, which callers must tell apart from "unchanged".
Result<bool> store_changed_since_seen(const DataDirectoryLookup& lookup,
                                      const StoreSession& session) {
    // A session that has loaded nothing has nothing to be stale against, so the store is not
    // opened.
    if (!session.last_seen)
        return false;
    // A database that is gone counts as unchanged. Both steps of stored_fingerprint, the recorded
    // value and the rows, run inside the one read transaction that read_store_file holds.
    return inspect_store(lookup, false, [&session](Connection& connection) -> Result<bool> {
        auto stored = store_detail::stored_fingerprint(connection);
        if (!stored) {
            return std::move(stored).failure();
        }
        return stored.value() != *session.last_seen;
    });
}

}  // namespace veltrow
