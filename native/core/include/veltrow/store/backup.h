// Copies of the workspace database, kept in a folder beside it.
//
// A backup is a complete database file (rollback-journal mode, so no -wal file belongs to it)
// named after the local time it was taken: veltrow-YYYYMMDD-HHMMSS.sqlite3 for the daily copy
// made before a day's first change, veltrow-import-YYYYMMDD-HHMMSS.sqlite3 for the copy of what
// an import replaced. Each kind keeps its own newest files, so imports never push out the daily
// history.
#pragma once

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>

#include "veltrow/result.h"

namespace veltrow {

inline constexpr const char* backups_directory_name = "backups";

enum class BackupKind { daily, import };

inline constexpr std::size_t kept_daily_backups = 30;
inline constexpr std::size_t kept_import_backups = 10;

// "veltrow-YYYYMMDD-HHMMSS.sqlite3" or "veltrow-import-YYYYMMDD-HHMMSS.sqlite3" for `when` in
// local time.
std::string backup_file_name(BackupKind kind, std::time_t when);

// True when `directory` holds a daily backup taken on the local calendar day of `when`.
bool has_backup_of_day(const std::filesystem::path& directory, std::time_t when);

// Copies the committed state of the database at `database` into `directory` with SQLite's online
// backup, through connections of its own that wait on a busy database as the store's do (so it
// may run while another connection of this process holds the write lock, even with uncommitted
// rows written, and the copy holds what was committed before them). The file appears whole or
// not at all: it is written under the backup's name with ".partial" added, and renamed. First it
// removes what earlier backups of either kind left in `directory` when their process died before
// the rename: a regular file named like a backup with ".partial" added (or such a name with the
// "-journal", "-wal" or "-shm" that SQLite keeps beside it) and abandoned (see
// is_abandoned_write); a fresh one may belong to a backup under way and stays, and this backup
// then takes a later second's name rather than write into it. Removes no older backup (see
// remove_old_backups). Gives the new file's path, or "Could not back up the Veltrow data to {path}:
// {cause}".
Result<std::filesystem::path> back_up_database(const std::filesystem::path& database,
                                               const std::filesystem::path& directory,
                                               BackupKind kind, std::time_t when);

// A file that Veltrow writes under a temporary name and then renames into place stays under that
// name for good when its process is killed or the power fails before the rename. Such a leftover
// counts as dead once nothing has written to it for abandoned_write_age, by its modification
// time: a write under way touches its file all the time (its longest quiet spell is a wait for a
// database lock, seconds long), so only a process that is stopped or suspended for longer could
// still be writing one, and its rename then fails as any failed write does. The rule needs no
// process id, which a leftover would have to carry in its name and which Windows and Linux look up
// differently and both reuse. On Windows a file that another process holds open cannot be removed
// anyway; on Linux the age is what protects it.
inline constexpr std::chrono::minutes abandoned_write_age{15};

// True when `file` is a regular file (a link is not followed) last modified at least
// abandoned_write_age before `now`. A file changed after `now` (a clock set back) is not
// abandoned.
bool is_abandoned_write(const std::filesystem::path& file, std::filesystem::file_time_type now);

// Removes `file` when it is abandoned (see is_abandoned_write); true when it removed it.
bool remove_abandoned_write(const std::filesystem::path& file);

// Removes all but the newest `kept_daily_backups` daily and `kept_import_backups` import backups
// in `directory`; other files stay. A file that cannot be removed now is tried again next time.
void remove_old_backups(const std::filesystem::path& directory);

}  // namespace veltrow
