// Where Veltrow keeps its files on this machine.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "veltrow/result.h"

namespace veltrow {

inline constexpr const char* application_id = "com.marbeck.veltrow";
inline constexpr const char* database_file_name = "veltrow.sqlite3";

// Gives the per-user application data directory, or the lookup's own failure text.
using DataDirectoryLookup = std::function<Result<std::filesystem::path>()>;

// The user's application data folder joined with the application id; the database lives here.
// On Windows the roaming application data folder (FOLDERID_RoamingAppData). Elsewhere
// ${XDG_DATA_HOME}/com.marbeck.veltrow when XDG_DATA_HOME is absolute, else
// ${HOME}/.local/share/com.marbeck.veltrow. Fails with "unknown path" when there is no such folder.
Result<std::filesystem::path> application_data_directory();

// The user's local cache folder joined with the application id; the web view keeps its cache
// here. On Windows the local application data folder (FOLDERID_LocalAppData), which also holds
// the web view's profile.
// Elsewhere ${XDG_CACHE_HOME}/com.marbeck.veltrow, else ${HOME}/.cache/com.marbeck.veltrow.
// Fails with "unknown path" when there is no such folder.
Result<std::filesystem::path> application_cache_directory();

// Where the web view keeps its own storage: "webview" inside the application data directory,
// beside the database, so that it moves and goes with the user's data. (On Windows its profile
// lives under the local application data folder instead, with the cache.)
inline std::filesystem::path web_view_data_directory(const std::filesystem::path& data_directory) {
    return data_directory / "webview";
}

// The path as UTF-8 text, as SQLite and the page expect it. On Windows a path is wide and
// path::string() would go through the system's narrow code page, which cannot hold every name.
std::string path_as_utf8(const std::filesystem::path& path);

// The path that UTF-8 `text` names, such as a path given on the command line; the reverse of
// path_as_utf8.
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace veltrow
