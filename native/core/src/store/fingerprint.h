// The fingerprint a save records beside the rows, and the fingerprint of what a store holds. The
// triggers of the layout forget the recorded one whenever anything but the write path changes a
// row, so a store written by another program is fingerprinted from its rows.
#pragma once

#include <optional>
#include <string>

#include "veltrow/result.h"
#include "veltrow/store/sqlite.h"
#include "veltrow/store/store.h"

namespace veltrow::store_detail {

// The 16 lower-case hexadecimal digits the metadata table keeps.
std::string fingerprint_text(WorkspaceFingerprint fingerprint);

// The fingerprint the last save recorded; none when the store was written by a version that
// recorded none.
Result<std::optional<WorkspaceFingerprint>> recorded_fingerprint(Connection& connection);

// The fingerprint of what is stored: the recorded one, or one computed from the rows.
Result<WorkspaceFingerprint> stored_fingerprint(Connection& connection);

}  // namespace veltrow::store_detail
