// Export and import of the whole workspace from the command line, and adding the tasks of an
// iCalendar file to it.
//
// The exchange file is the JSON form that load_data answers. An import also takes a Veltrow
// database file, such as one of the daily backups; the two are told apart by SQLite's file header.
// An export may also be written as iCalendar (see icalendar.h), which is added, not imported.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "veltrow/exchange/icalendar.h"
#include "veltrow/paths.h"
#include "veltrow/records.h"
#include "veltrow/result.h"
#include "veltrow/store/store.h"

namespace veltrow {

enum class ExportFormat { json, icalendar };

// The format of an export to `path` when none is asked for: iCalendar for a name ending in ".ics"
// (in any case), JSON otherwise.
ExportFormat export_format_for(std::string_view path);

// The stored workspace in the exchange form, or as iCalendar with `version` in its PRODID and
// `now` as its DTSTAMP. Never creates, seeds or changes the store; fails when there is no
// database yet.
Result<std::string> export_workspace(const DataDirectoryLookup& lookup,
                                     ExportFormat format = ExportFormat::json,
                                     std::string_view version = {}, std::time_t now = 0);

// The cause an export to `target` is refused with: the target is the store's database, one of the
// files SQLite keeps beside it (-wal, -shm, -journal), or a file inside the backups folder,
// compared after following links (and, where the file exists, as the same file). Nothing is
// refused when the data directory cannot be found.
inline constexpr std::string_view own_data_text =
    "that file belongs to Veltrow's own data; choose another path";
Result<void> check_export_target(const DataDirectoryLookup& lookup,
                                 const std::filesystem::path& target);

// The failure of an import given an iCalendar file.
inline constexpr std::string_view icalendar_import_text =
    "this is an iCalendar file; use --add to add its tasks";

// Reads a workspace from an exchange file or a Veltrow database file; refuses an iCalendar file
// with icalendar_import_text.
Result<AppData> read_workspace_file(const std::filesystem::path& path);

// Replaces the stored workspace by the one in `path` (see read_workspace_file), after a backup of
// the current one. Any failure leaves the store as it was. Gives what was imported.
Result<AppData> import_workspace(const DataDirectoryLookup& lookup,
                                 const std::filesystem::path& path, StoreSession& session);

// The failure of an iCalendar export or add in a build without libical.
inline constexpr std::string_view icalendar_missing_text =
    "this build of Veltrow has no iCalendar support";

// Adds the tasks of the iCalendar file at `path` to the stored workspace (add_tasks, then
// add_to_store): one write transaction after a backup, and nothing written when every task is
// already there. The file is read and decoded before the store is opened, so a file that is
// refused (unreadable, larger than icalendar_size_limit, no iCalendar, damaged, without a VTODO)
// leaves no trace. Tasks without a project of their own go to a project named after the file.
Result<AddedTasks> add_icalendar_file(const DataDirectoryLookup& lookup,
                                      const std::filesystem::path& path, StoreSession& session);

}  // namespace veltrow
