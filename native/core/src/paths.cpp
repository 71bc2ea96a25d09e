#include "veltrow/paths.h"

#include <cstdlib>
#include <string_view>

namespace veltrow {
namespace {

constexpr std::string_view unknown_path = "unknown path";

// Follows the XDG base directory rule: the variable counts only when it holds an absolute path;
// otherwise the folder below HOME is used. HOME must be absolute too, or there is no folder.
Result<std::filesystem::path> xdg_directory(const char* variable, const char* below_home) {
    const char* xdg = std::getenv(variable);
    if (xdg != nullptr && xdg[0] == '/') {
        return std::filesystem::path(xdg) / application_id;
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::filesystem::path(home) / below_home / application_id;
    }
    return Failure{std::string(unknown_path)};
}

}  // namespace

Result<std::filesystem::path> application_data_directory() {
    return xdg_directory("XDG_DATA_HOME", ".local/share");
}

Result<std::filesystem::path> application_cache_directory() {
    return xdg_directory("XDG_CACHE_HOME", ".cache");
}

}  // namespace veltrow
