// The SQLite workspace store: one database file in the application data directory.
//
// No connection or cache lives between operations. Every failure is a text that starts with what
// was attempted and ends with SQLite's or the system's own message. A failed replace leaves the
// stored workspace exactly as it was.
#pragma once

#include <optional>

#include "veltrow/paths.h"
#include "veltrow/records.h"
#include "veltrow/result.h"
#include "veltrow/sqlite.h"

namespace veltrow {

// Finds or creates the data directory and the database in it, and runs the schema batch. The
// returned connection is single-threaded and waits up to 5000 ms on another process's lock.
Result<Connection> open_database(const DataDirectoryLookup& lookup);

// Gives the stored workspace. A store that was never initialised is first seeded from `initial`
// (in one transaction) or, when no workspace is offered, only marked as initialised.
Result<AppData> load_stored_workspace(const DataDirectoryLookup& lookup,
                                      const std::optional<AppData>& initial);

// Replaces everything stored by `workspace` in one transaction and marks the store initialised.
// `connection` must be outside any transaction; it is neither opened nor closed here.
Result<void> replace_stored_workspace(Connection& connection, const AppData& workspace);

}  // namespace veltrow
