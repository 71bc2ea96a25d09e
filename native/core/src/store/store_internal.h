// The store's load with a seam for tests: `between_reads` runs after the projects are read and
// before the tasks are, inside the load's read transaction.
#pragma once

#include <functional>

#include "veltrow/store/store.h"

namespace veltrow::detail {

// Leaves the stored workspace in `session.base`, without a copy, and points to it there.
Result<const AppData*> load_stored_workspace(const DataDirectoryLookup& lookup,
                                             const std::optional<AppData>& initial,
                                             StoreSession& session,
                                             const std::function<void()>& between_reads);

// The store's database file when it exists; the failure read_stored_workspace describes when not.
Result<std::filesystem::path> existing_database(const DataDirectoryLookup& lookup);

}  // namespace veltrow::detail
