// Where Veltrow keeps its files on this machine.
#pragma once

#include <filesystem>
#include <functional>

#include "veltrow/result.h"

namespace veltrow {

inline constexpr const char* application_id = "com.marbeck.veltrow";
inline constexpr const char* database_file_name = "veltrow.sqlite3";

// Gives the per-user application data directory, or the lookup's own failure text.
using DataDirectoryLookup = std::function<Result<std::filesystem::path>()>;

// ${XDG_DATA_HOME}/com.marbeck.veltrow when XDG_DATA_HOME is absolute, else
// ${HOME}/.local/share/com.marbeck.veltrow; fails with "unknown path" when neither is usable.
Result<std::filesystem::path> application_data_directory();

// ${XDG_CACHE_HOME}/com.marbeck.veltrow, else ${HOME}/.cache/com.marbeck.veltrow; "unknown path"
// when neither is usable. The web view keeps its cache here.
Result<std::filesystem::path> application_cache_directory();

}  // namespace veltrow
