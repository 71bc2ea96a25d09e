// The one write path of saves, imports and adds (check, replace, back up, commit, trim the
// backups), and how long a write waits for another program's lock.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "store/fingerprint.h"
#include "store/layout.h"
#include "store/rows.h"
#include "store/store_internal.h"
#include "veltrow/store/backup.h"
#include "veltrow/store/merge.h"
#include "veltrow/store/store.h"

namespace veltrow {

using store_detail::is_initialized;
using store_detail::open_store;
using store_detail::read_rows;
using store_detail::stored_fingerprint;
using store_detail::write_changed_rows;
using store_detail::write_rows;

namespace {

// A window's save is checked against what the window last saw and backed up once a day; an import
// replaces whatever is stored and always backs it up, under a name of its own; an add writes the
// stored workspace with its additions and is backed up as an import is; an edit from the command
// line changes the stored workspace and is backed up once a day, as a window's save is.
enum class Writer { window, import, add, edit };

// The one write path of saves, imports and adds: check, replace, back up, commit, trim the
// backups. The rows are written before the backup is taken, so a workspace the store refuses (a
// foreign key, a check constraint) leaves the backups folder as it was. The backup's own
// connection reads what was committed before this transaction, which is what the backup is for,
// and old backups are removed only once the new workspace is committed. An add gives
// `additions`, which changes the stored workspace read under the write lock; `replacement` is
// then null.
Result<void> write_workspace(const DataDirectoryLookup& lookup, const AppData* replacement,
                             const StoredWorkspaceEdit& additions, StoreSession& session,
                             Writer writer, AppData* movable = nullptr) {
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
    // What the store holds, when an edit read it: the edit then writes only the rows it changed.
    std::optional<AppData> edited_rows;
    if (writer == Writer::add || writer == Writer::edit) {
        auto stored = read_rows(connection);
        if (!stored) {
            return std::move(stored).failure();
        }
        if (writer == Writer::edit) {
            edited_rows = stored.value();
        }
        changed = std::move(stored).value();
        auto edited = additions(changed);
        if (!edited) {
            return std::move(edited).failure();
        }
        if (!edited.value()) {
            // Nothing to add: the store, its backups and every window stay as they are.
            return {};
        }
        replacement = &changed;
    }
    const std::filesystem::path backups = directory / backups_directory_name;
    const std::time_t now = session.now();
    const bool daily = writer == Writer::window || writer == Writer::edit;
    bool due = false;
    bool merged_with_others = false;
    std::optional<WorkspaceFingerprint> stored_before;
    if (initialized.value()) {
        auto stored = stored_fingerprint(connection);
        if (!stored) {
            return std::move(stored).failure();
        }
        stored_before = stored.value();
        if (writer == Writer::window && session.last_seen && stored.value() != *session.last_seen) {
            // Others stored since this window last loaded or saved: the save is merged with what
            // they stored, read under the write lock, against what the window started from.
            if (!session.base) {
                return Failure{std::string(stale_workspace_text), {}, FailureKind::stale};
            }
            auto others = read_rows(connection);
            if (!others) {
                return Failure{std::string(stale_workspace_text), others.error(),
                               FailureKind::stale};
            }
            changed = merge_workspaces(*session.base, others.value(), *replacement);
            replacement = &changed;
            merged_with_others = true;
        }
    }
    const AppData& workspace = *replacement;
    const WorkspaceFingerprint incoming = fingerprint_of(workspace);
    if (stored_before) {
        due = !daily || (*stored_before != incoming && !has_backup_of_day(backups, now));
    }
    // What the store holds, when known without reading it: the rows an edit read, or the
    // workspace a window last loaded or saved while the store still holds that one. Only the rows
    // that differ from it are then written.
    const AppData* stored_rows = edited_rows ? &*edited_rows : nullptr;
    if (writer == Writer::window && !merged_with_others && session.base && stored_before &&
        session.last_seen && *stored_before == *session.last_seen) {
        stored_rows = &*session.base;
    }
    if (auto written = stored_rows
                           ? write_changed_rows(connection, *stored_rows, workspace, incoming)
                           : write_rows(connection, workspace, incoming);
        !written) {
        return written;
    }
    std::optional<std::filesystem::path> backup;
    if (due) {
        auto copied = back_up_database(directory / database_file_name, backups,
                                       daily ? BackupKind::daily : BackupKind::import, now);
        if (copied) {
            backup = std::move(copied).value();
        } else if (!daily) {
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
    if (writer == Writer::window) {
        if (movable != nullptr && !merged_with_others) {
            session.base = std::move(*movable);
        } else {
            session.base = workspace;
        }
        if (merged_with_others && session.merged)
            session.merged();
    }
    return {};
}

}  // namespace

void report_to_standard_error(const std::string& line) {
    std::fprintf(stderr, "veltrow: %s\n", line.c_str());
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

Result<void> save_stored_workspace(const DataDirectoryLookup& lookup, AppData&& workspace,
                                   StoreSession& session) {
    return write_workspace(lookup, &workspace, {}, session, Writer::window, &workspace);
}

Result<void> import_into_store(const DataDirectoryLookup& lookup, const AppData& workspace,
                               StoreSession& session) {
    return write_workspace(lookup, &workspace, {}, session, Writer::import);
}

Result<void> add_to_store(const DataDirectoryLookup& lookup, const StoredWorkspaceChange& additions,
                          StoreSession& session) {
    return write_workspace(
        lookup, nullptr,
        [&additions](AppData& workspace) -> Result<bool> { return additions(workspace); }, session,
        Writer::add);
}

Result<void> edit_store(const DataDirectoryLookup& lookup, const StoredWorkspaceEdit& edit,
                        StoreSession& session) {
    if (auto database = detail::existing_database(lookup); !database) {
        return std::move(database).failure();
    }
    return write_workspace(lookup, nullptr, edit, session, Writer::edit);
}

}  // namespace veltrow
