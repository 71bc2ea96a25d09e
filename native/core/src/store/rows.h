// The projects and tasks tables as the records the rest of Veltrow uses: reading every row,
// writing a workspace over them, and whether the store was ever initialised.
#pragma once

#include <functional>

#include "veltrow/records.h"
#include "veltrow/result.h"
#include "veltrow/store/sqlite.h"
#include "veltrow/store/store.h"

namespace veltrow::store_detail {

Result<bool> is_initialized(Connection& connection);

// Reads both lists. Inside a transaction they come from one snapshot; `between` runs after the
// projects and before the tasks are read.
Result<AppData> read_rows(Connection& connection, const std::function<void()>& between = {});

// Writes `workspace` over whatever is stored, inside the caller's transaction, and records that
// the store is initialised and what it now holds.
Result<void> write_rows(Connection& connection, const AppData& workspace,
                        WorkspaceFingerprint fingerprint);

// As write_rows, given `stored`, what the store holds now: when the projects are the same and the
// tasks are the stored ones, some changed in place and perhaps one new task in front, only the
// changed rows are written (the positions of the others move by one for a task in front), so a
// small change is a small transaction. Any other change, or one of more than a quarter of the
// tasks, is written whole.
Result<void> write_changed_rows(Connection& connection, const AppData& stored,
                                const AppData& workspace, WorkspaceFingerprint fingerprint);

}  // namespace veltrow::store_detail
