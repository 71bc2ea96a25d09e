#include "veltrow/paths.h"

#include <string_view>

#ifdef _WIN32
#include <shlobj.h>
#else
#include <cstdlib>
#endif

namespace veltrow {
namespace {

constexpr std::string_view unknown_path = "unknown path";

#ifdef _WIN32

// Asks the shell for a per-user known folder. The folder is used whether it exists yet or not
// (KF_FLAG_DONT_VERIFY): the store creates what is missing.
Result<std::filesystem::path> known_folder(const KNOWNFOLDERID& folder) {
    PWSTR found = nullptr;
    const HRESULT result = SHGetKnownFolderPath(folder, KF_FLAG_DONT_VERIFY, nullptr, &found);
    // The shell allocates the text even on some failures; it is freed on every way out.
    std::filesystem::path directory;
    if (SUCCEEDED(result) && found != nullptr && found[0] != L'\0') {
        directory = std::filesystem::path(found) / application_id;
    }
    CoTaskMemFree(found);
    if (directory.empty()) {
        return Failure{std::string(unknown_path), {}, FailureKind::not_found};
    }
    return directory;
}

#else

// Follows the XDG base directory rule: the variable counts only when it holds an absolute path;
// otherwise the folder below HOME is used. HOME must be absolute too, or there is no folder.
Result<std::filesystem::path> base_directory(const char* variable, const char* below_home) {
    const char* xdg = std::getenv(variable);
    if (xdg != nullptr && xdg[0] == '/') {
        return std::filesystem::path(xdg) / application_id;
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::filesystem::path(home) / below_home / application_id;
    }
    return Failure{std::string(unknown_path), {}, FailureKind::not_found};
}

#endif

}  // namespace

#ifdef _WIN32

Result<std::filesystem::path> application_data_directory() {
    return known_folder(FOLDERID_RoamingAppData);
}

Result<std::filesystem::path> application_cache_directory() {
    return known_folder(FOLDERID_LocalAppData);
}

#else

Result<std::filesystem::path> application_data_directory() {
    return base_directory("XDG_DATA_HOME", ".local/share");
}

Result<std::filesystem::path> application_cache_directory() {
    return base_directory("XDG_CACHE_HOME", ".cache");
}

#endif

std::string path_as_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

std::filesystem::path path_from_utf8(std::string_view text) {
    return {std::u8string(text.begin(), text.end())};
}

}  // namespace veltrow
