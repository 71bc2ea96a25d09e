#include "veltrow/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "test_support.h"

namespace veltrow {
namespace {

using testing::EnvironmentGuard;

#ifdef _WIN32

// The environment's copy of a folder, as the system sets it at log-on; empty when unset.
std::filesystem::path folder_from_environment(const wchar_t* name) {
    const wchar_t* value = _wgetenv(name);
    return value ? std::filesystem::path(value) : std::filesystem::path();
}

// The folders come from the shell's known-folder lookup: the roaming application data folder
// for the data, the local one for the cache. They agree with the folders the system announces
// in APPDATA and LOCALAPPDATA, and do not depend on those variables, HOME or the XDG ones.
TEST(PathsTest, DirectoriesAreTheKnownFolders) {
    const std::filesystem::path roaming = folder_from_environment(L"APPDATA");
    const std::filesystem::path local = folder_from_environment(L"LOCALAPPDATA");
    ASSERT_FALSE(roaming.empty());
    ASSERT_FALSE(local.empty());
    ASSERT_NE(roaming, local);

    auto expect_known_folders = [&](const char* label) {
        auto data = application_data_directory();
        auto cache = application_cache_directory();
        ASSERT_TRUE(data) << label << ": " << data.error();
        ASSERT_TRUE(cache) << label << ": " << cache.error();
        EXPECT_EQ(data.value(), roaming / application_id) << label;
        EXPECT_EQ(cache.value(), local / application_id) << label;
    };
    expect_known_folders("as the system set the variables");
    for (const char* value : {"", "C:\\elsewhere"}) {
        EnvironmentGuard guards[] = {{"APPDATA", value},
                                     {"LOCALAPPDATA", value},
                                     {"HOME", value},
                                     {"XDG_DATA_HOME", value},
                                     {"XDG_CACHE_HOME", value}};
        expect_known_folders(*value ? "variables pointing elsewhere" : "variables removed");
    }
}

#else

TEST(PathsTest, DirectoriesFollowXdgRules) {
    struct Case {
        const char* label;
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::string data;  // expected, or "" for "unknown path"
        std::string cache;
    };
    const Case cases[] = {
        {"absolute XDG wins", "/x", "/h", "/x/com.marbeck.veltrow", "/x/com.marbeck.veltrow"},
        {"no XDG falls back to HOME", std::nullopt, "/h", "/h/.local/share/com.marbeck.veltrow",
         "/h/.cache/com.marbeck.veltrow"},
        {"relative XDG is ignored", "rel", "/h", "/h/.local/share/com.marbeck.veltrow",
         "/h/.cache/com.marbeck.veltrow"},
        {"empty XDG is ignored", "", "/h", "/h/.local/share/com.marbeck.veltrow",
         "/h/.cache/com.marbeck.veltrow"},
        {"neither", std::nullopt, std::nullopt, "", ""},
        {"relative HOME is unusable", std::nullopt, "h", "", ""},
    };
    for (const Case& c : cases) {
        EnvironmentGuard data_guard("XDG_DATA_HOME", c.xdg);
        EnvironmentGuard cache_guard("XDG_CACHE_HOME", c.xdg);
        EnvironmentGuard home_guard("HOME", c.home);
        auto data = application_data_directory();
        auto cache = application_cache_directory();
        if (c.data.empty()) {
            ASSERT_FALSE(data) << c.label;
            EXPECT_EQ(data.error(), "unknown path") << c.label;
            ASSERT_FALSE(cache) << c.label;
            EXPECT_EQ(cache.error(), "unknown path") << c.label;
        } else {
            ASSERT_TRUE(data) << c.label;
            EXPECT_EQ(data.value(), c.data) << c.label;
            ASSERT_TRUE(cache) << c.label;
            EXPECT_EQ(cache.value(), c.cache) << c.label;
        }
    }
}

#endif

// Paths become UTF-8 text and back whatever the platform's own path encoding (wide on Windows,
// where the narrow conversions go through the system's code page).
TEST(PathsTest, PathsAndUtf8TextConvertBothWays) {
    const char separator = static_cast<char>(std::filesystem::path::preferred_separator);
    const std::filesystem::path path =
        std::filesystem::path(u8"Zoë") / u8"日本" / "veltrow.sqlite3";
    const std::string text = std::string("Zo\xc3\xab") + separator + "\xe6\x97\xa5\xe6\x9c\xac" +
                             separator + "veltrow.sqlite3";
    EXPECT_EQ(path_as_utf8(path), text);
    EXPECT_EQ(path_from_utf8(text), path);
    EXPECT_EQ(path_from_utf8(text).filename(), "veltrow.sqlite3");
    EXPECT_EQ(path_from_utf8("Zo\xc3\xab"), std::filesystem::path(u8"Zoë"));
}

}  // namespace
}  // namespace veltrow
