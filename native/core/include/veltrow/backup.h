// Copies of the workspace database, kept in a folder beside it.
//
// A backup is a complete database file (rollback-journal mode, so no -wal file belongs to it)
// named after the local time it was taken: veltrow-YYYYMMDD-HHMMSS.sqlite3 for the daily copy
// made before a day's first change, veltrow-import-YYYYMMDD-HHMMSS.sqlite3 for the copy of what
// an import replaced. Each kind keeps its own newest files, so imports never push out the daily
// history.
#pragma once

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
// not at all: it is written under a temporary name and renamed. Removes no older backup (see
// remove_old_backups). Gives the new file's path, or "Could not back up the Veltrow data to
// {path}: {cause}".
Result<std::filesystem::path> back_up_database(const std::filesystem::path& database,
                                               const std::filesystem::path& directory,
                                               BackupKind kind, std::time_t when);

// Removes all but the newest `kept_daily_backups` daily and `kept_import_backups` import backups
// in `directory`; other files stay. A file that cannot be removed now is tried again next time.
void remove_old_backups(const std::filesystem::path& directory);

}  // namespace veltrow
