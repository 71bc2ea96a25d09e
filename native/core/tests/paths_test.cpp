#include "veltrow/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace veltrow {
namespace {

// Sets or clears an environment variable for the life of the guard.
class EnvGuard {
  public:
    EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        set(value);
    }
    ~EnvGuard() { set(old_); }

  private:
    void set(const std::optional<std::string>& value) {
        if (value) {
            setenv(name_, value->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    const char* name_;
    std::optional<std::string> old_;
};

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
        EnvGuard data_guard("XDG_DATA_HOME", c.xdg);
        EnvGuard cache_guard("XDG_CACHE_HOME", c.xdg);
        EnvGuard home_guard("HOME", c.home);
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

}  // namespace
}  // namespace veltrow
