// Export and import of the whole workspace from the command line.
//
// The exchange file is the JSON form that load_data answers. An import also takes a Veltrow
// database file, such as one of the daily backups; the two are told apart by SQLite's file header.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "veltrow/paths.h"
#include "veltrow/records.h"
#include "veltrow/result.h"
#include "veltrow/store.h"

namespace veltrow {

// The stored workspace in the exchange form. Never creates, seeds or changes the store; fails
// when there is no database yet.
Result<std::string> export_workspace(const DataDirectoryLookup& lookup);

// The cause an export to `target` is refused with: the target is the store's database, one of the
// files SQLite keeps beside it (-wal, -shm, -journal), or a file inside the backups folder,
// compared after following links (and, where the file exists, as the same file). Nothing is
// refused when the data directory cannot be found.
inline constexpr std::string_view own_data_text =
    "that file belongs to Veltrow's own data; choose another path";
Result<void> check_export_target(const DataDirectoryLookup& lookup,
                                 const std::filesystem::path& target);

// Reads a workspace from an exchange file or a Veltrow database file.
Result<AppData> read_workspace_file(const std::filesystem::path& path);

// Replaces the stored workspace by the one in `path` (see read_workspace_file), after a backup of
// the current one. Any failure leaves the store as it was. Gives what was imported.
Result<AppData> import_workspace(const DataDirectoryLookup& lookup,
                                 const std::filesystem::path& path, StoreSession& session);

}  // namespace veltrow
