// Daily copies of the workspace database, kept in a folder beside it.
//
// A backup is a complete database file (rollback-journal mode, so no -wal file belongs to it)
// named veltrow-YYYYMMDD-HHMMSS.sqlite3 after the local time it was taken. Only the newest
// `kept_backups` files stay.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>

#include "veltrow/result.h"

namespace veltrow {

inline constexpr const char* backups_directory_name = "backups";
inline constexpr std::size_t kept_backups = 30;

// "veltrow-YYYYMMDD-HHMMSS.sqlite3" for `when` in local time.
std::string backup_file_name(std::time_t when);

// True when `directory` holds a backup taken on the local calendar day of `when`.
bool has_backup_of_day(const std::filesystem::path& directory, std::time_t when);

// Copies the committed state of the database at `database` into `directory` with SQLite's online
// backup, through a connection of its own (so it may run while another connection of this
// process holds the write lock but has not written yet), then removes all but the newest
// `kept_backups` backups. The file appears whole or not at all: it is written under a temporary
// name and renamed. Gives the new file's path, or "Could not back up the Veltrow data to {path}:
// {cause}".
Result<std::filesystem::path> back_up_database(const std::filesystem::path& database,
                                               const std::filesystem::path& directory,
                                               std::time_t when);

}  // namespace veltrow
