// The SQLite workspace store: one database file in the application data directory.
//
// No connection lives between operations. Every failure is a text that starts with what was
// attempted and ends with SQLite's or the system's own message. A failed save or import leaves
// the stored workspace exactly as it was.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "veltrow/paths.h"
#include "veltrow/records.h"
#include "veltrow/result.h"
#include "veltrow/store/sqlite.h"

namespace veltrow {

// The mark of a Veltrow database in its header (PRAGMA application_id, "Vltw"), and the layout of
// its tables that this build reads and writes (PRAGMA user_version). Both are written when a store
// is created and added to an unmarked one when it is opened. A file marked as another program's,
// or with a higher layout, is refused by every operation below and left exactly as it is.
inline constexpr std::int32_t store_application_id = 0x566c7477;
inline constexpr std::int64_t store_layout = 1;

// Equal workspaces give equal fingerprints; different ones differ but for a chance of 2^-64.
using WorkspaceFingerprint = std::uint64_t;
WorkspaceFingerprint fingerprint_of(const AppData& workspace);

// Writes "veltrow: {line}" to standard error.
void report_to_standard_error(const std::string& line);

// What one process remembers between its workspace commands, and the clock and report channel
// the store uses. The commands run one at a time; a session is not guarded for concurrent use.
struct StoreSession {
    // The workspace this process last loaded from or saved to the store; none before the first.
    std::optional<WorkspaceFingerprint> last_seen;
    // That workspace itself, when known: a window's save that finds the store changed since is
    // merged with what others stored against it (see merge.h). None before the first load or save,
    // and while a window shows a start snapshot before the store answered.
    std::optional<AppData> base;
    // Local time for naming backups and telling one day from the next.
    std::function<std::time_t()> now = [] { return std::time(nullptr); };
    // Receives one line about a backup that failed; the save goes on regardless.
    std::function<void(const std::string& line)> report = report_to_standard_error;
    // Also told of a daily backup that failed, with the underlying error's own words (for
    // example "No space left on device"), so the person can be told; may be empty. Called on the
    // thread that saves.
    std::function<void(const std::string& cause)> backup_failed;
    // Told, on the thread that saves, when a save was merged with what others had stored: the
    // window then shows the store's workspace, which is no longer the one it sent. May be empty.
    std::function<void()> merged;
    // While a window closes: when its saves must have their answer, in milliseconds on the steady
    // clock (see steady_milliseconds), or 0 when no close is under way. A save that finds the
    // store locked or busy is then tried again while time is left, and no attempt waits for the
    // lock past that moment, so the window hears of a failure while it can still show it. Set by
    // the window's thread, read by the thread that saves; shared, so a copy of the session sees
    // the same close.
    std::shared_ptr<std::atomic<std::int64_t>> close_answer_by =
        std::make_shared<std::atomic<std::int64_t>>(0);
};

// Now on the steady clock, in milliseconds, as StoreSession::close_answer_by counts.
std::int64_t steady_milliseconds();

// How long a write of `session` may wait for another connection's lock now: the usual busy
// timeout, or what is left before a closing window's answer is due (0 once it has passed).
int write_wait_milliseconds(const StoreSession& session);

// The failure of a save whose window no longer holds the stored workspace and cannot merge with it:
// the store could not be read, or the window never had the workspace it started from.
inline constexpr std::string_view stale_workspace_text =
    "Could not save Veltrow data: the stored workspace was changed elsewhere (another Veltrow "
    "window or an import) after this window loaded it; reopen Veltrow to continue with the latest "
    "workspace";

// Finds or creates the data directory and the database in it, refuses a database marked newer or
// as another program's, and brings the schema and the marks up to date (in one write transaction,
// only when something is missing). The returned connection is single-threaded and waits up to 5000
// ms on another process's lock.
Result<Connection> open_database(const DataDirectoryLookup& lookup);

// Gives the stored workspace, with both lists read from one snapshot. A store that was never
// initialised is first seeded from `initial` (in one transaction) or, when no workspace is
// offered, only marked as initialised. Remembers what it read in `session`.
Result<AppData> load_stored_workspace(const DataDirectoryLookup& lookup,
                                      const std::optional<AppData>& initial, StoreSession& session);

// As load_stored_workspace, without copying the workspace: it is left in `session.base`, and a
// pointer to it there is given, valid until the session's next load or save.
Result<const AppData*> load_into_session(const DataDirectoryLookup& lookup,
                                         const std::optional<AppData>& initial,
                                         StoreSession& session);

// Replaces the stored workspace by `workspace` in one write transaction. When the store holds a
// workspace other than the one `session` last saw, `workspace` is first merged with it against
// `session.base` (see merge.h), and `session.merged` is told once the merge is stored; without a
// base, or when the stored workspace cannot be read, the save fails with stale_workspace_text and
// changes nothing. The first save of a local calendar day that changes the stored workspace is
// preceded by a backup; a failed backup is reported through `session.report` and retried at the
// next save.
Result<void> save_stored_workspace(const DataDirectoryLookup& lookup, const AppData& workspace,
                                   StoreSession& session);

// As above, keeping a workspace stored as it was given as the session's base without a copy:
// `workspace` is moved from only when the save succeeds, so a failed save can be tried again.
Result<void> save_stored_workspace(const DataDirectoryLookup& lookup, AppData&& workspace,
                                   StoreSession& session);

// Replaces the stored workspace by `workspace` after an unconditional backup; a failed backup
// fails the import. Any open window follows it and merges its next save with it.
Result<void> import_into_store(const DataDirectoryLookup& lookup, const AppData& workspace,
                               StoreSession& session);

// Whether the store holds a workspace other than the one `session` last loaded or saved: compares
// the recorded fingerprint, or one computed from the rows when another program's write forgot it,
// with `session.last_seen`. Never waits for a writer: a store that is being written fails, and the
// end of that write is noticed again. False while the session has seen nothing, or when there is
// no store yet.
Result<bool> store_changed_since_seen(const DataDirectoryLookup& lookup,
                                      const StoreSession& session);

// The fingerprint the store's last save recorded, read without creating, changing or waiting on
// the store: none when there is no database yet or when something other than a save (another
// tool, an older build) wrote to it since. A store this build must not read is a failure.
Result<std::optional<WorkspaceFingerprint>> read_recorded_fingerprint(
    const DataDirectoryLookup& lookup);

// Changes a workspace in place; true when it changed anything.
using StoredWorkspaceChange = std::function<bool(AppData& workspace)>;

// Adds to the stored workspace on the write path of saves and imports, in one write transaction:
// `additions` is given the stored workspace, read under the write lock, and adds to it. When it
// changed something, the result is written after a backup (as an import's) of what was stored,
// under the same constraints as a save, and any open window follows it (see
// store_changed_since_seen) and merges its next save with it.
// When it changed nothing, nothing is written and no backup is made. Any failure leaves the store
// and its backups as they were.
Result<void> add_to_store(const DataDirectoryLookup& lookup, const StoredWorkspaceChange& additions,
                          StoreSession& session);

// Changes the stored workspace in place and gives whether it changed anything, or a failure that
// leaves it as it was.
using StoredWorkspaceEdit = std::function<Result<bool>(AppData& workspace)>;

// Changes the stored workspace on the write path of a window's save, in one write transaction:
// `edit` is given the stored workspace, read under the write lock, and changes it. What it changed
// is written under the same constraints as a save, recording the fingerprint, after the day's
// backup when it is the first change of the day; any open window follows it and merges its next
// save with it. When `edit` fails or changes nothing, nothing is written. Unlike the other writes,
// a store that does not exist yet is not made: that fails as read_database_file does.
Result<void> edit_store(const DataDirectoryLookup& lookup, const StoredWorkspaceEdit& edit,
                        StoreSession& session);

// The stored workspace, read as read_database_file reads it: without creating, changing or
// waiting for the store. A store that does not exist yet fails with "there is no Veltrow database
// at {path}; open Veltrow once to make it" (FailureKind::not_found).
Result<AppData> read_stored_workspace(const DataDirectoryLookup& lookup);

// Reads the workspace held by a Veltrow database file without changing, creating or seeding it.
// Fails with "Could not read the Veltrow database {path}: ..." for a missing or damaged file, and
// for one marked newer or as another program's.
Result<AppData> read_database_file(const std::filesystem::path& path);

// Replaces everything stored by `workspace` in one transaction and marks the store initialised,
// with no check and no backup. `connection` must be outside any transaction.
Result<void> replace_stored_workspace(Connection& connection, const AppData& workspace);

}  // namespace veltrow
