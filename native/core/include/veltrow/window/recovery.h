// Where a workspace goes that a closing window could not store: a file of its own in the data
// directory, in the export form, which `veltrow --import` reads.
#pragma once

#include <ctime>
#include <filesystem>
#include <string_view>

#include "veltrow/paths.h"
#include "veltrow/records.h"
#include "veltrow/result.h"

namespace veltrow {

// Writes `workspace` to "recovery-YYYYMMDD-HHMMSS.json" (local time `now`; "-2", "-3", ... added
// when that name is taken) in the data directory, whole or not at all: it is written beside its
// name and renamed into place. Gives the file's path, or why it could not be written.
Result<std::filesystem::path> keep_recovery(const DataDirectoryLookup& lookup,
                                            const AppData& workspace, std::time_t now);

}  // namespace veltrow
