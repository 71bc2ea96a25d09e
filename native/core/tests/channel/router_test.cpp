/*
 * Sends named commands with JSON payloads through route_command and checks the answer text, the
 * failure kind and what was done on the way. The fixture owns one router context, so what one call
 * leaves behind is still there for the next call in the same test. Its facilities write their
 * arguments into vectors, and its data directory lies in a temporary folder, which lets a test
 * tell a command that was refused early from one that acted and then failed. The snapshot test
 * adds a cache directory, a build name and a fixed clock before it routes anything.
 */
#include "veltrow/channel/router.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "veltrow/page/start_snapshot.h"

namespace veltrow {
namespace {

// A router whose facilities record what they were asked to do instead of asking the system.
class RouterTest : public ::testing::Test {
  protected:
    // The lambdas capture this and write to members of the fixture, so the context must not be
    // used after the fixture is gone.
    RouterTest() {
        context_.facilities.open_url = [this](const std::string& url) -> Result<void> {
            // The URL is recorded before the failure check, so a test can see what was handed over
            // even when opening fails.
            opened_.push_back(url);
            if (!open_failure_.empty())
                return Failure{open_failure_};
            return {};
        };
        // Overwrites instead of appending, so revealed_ holds the paths of the latest call.
        context_.facilities.reveal_items = [this](const std::vector<std::string>& paths) {
            revealed_ = paths;
            return Result<void>();
        };
        context_.data_directory = testing::lookup_in(dir_.path());
        context_.version = "0.2.0";
    }

    // Every call shares context_ but builds a fresh request. The request takes its name and
    // payload from views, so the caller's strings must live until the call returns.
    Result<std::string> route(std::string_view name, std::string_view payload,
                              PayloadKind kind = PayloadKind::json) {
        return route_command(context_, CommandRequest{name, payload, kind});
    }

    // Declared before context_ and therefore destroyed after it, so the folder object outlives
    // whatever the context still holds.
    testing::TempDir dir_;
    RouterContext context_;
    std::vector<std::string> opened_;
    std::vector<std::string> revealed_;
    // Empty means that opening succeeds; any other text becomes the error of the next open_url
    // calls.
    std::string open_failure_;
};

TEST_F(RouterTest, WorkspaceCommandsNeedNoGrantAndReachTheStore) {
    auto loaded = route("load_data", "{}");
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded.value(), R"({"projects":[],"tasks":[]})");
    auto saved = route("save_data", R"({"data":{"projects":[],"tasks":[]}})");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved.value(), "null");
    // The answer "null" alone would not prove a write, so the database file is looked for on disk
    // too.
    EXPECT_TRUE(std::filesystem::exists(dir_.path() / application_id / database_file_name));
}

TEST_F(RouterTest, RefusesAndRejectsByName) {
    struct Case {
        std::string name;
        std::string failure;
    };
    // Unknown names with a plugin prefix get the ACL text, other unknown names get "not found".
    // Names are matched exactly: a capital letter or a trailing blank makes a different command,
    // and the failure repeats the name as it came, hence the two blanks after "load_data " and
    // after the empty name.
    const std::vector<Case> cases{
        {"plugin:opener|open_path", "Command plugin:opener|open_path not allowed by ACL"},
        {"plugin:fs|read_file", "Command plugin:fs|read_file not allowed by ACL"},
        {"plugin:shell|execute", "Command plugin:shell|execute not allowed by ACL"},
        {"delete_everything", "Command delete_everything not found"},
        {"Load_data", "Command Load_data not found"},
        {"load_data ", "Command load_data  not found"},
        {"", "Command  not found"},
    };
    for (const Case& c : cases) {
        auto answer = route(c.name, R"({"path":"/etc/passwd"})");
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.kind(), FailureKind::refused) << c.name;
        EXPECT_EQ(answer.error(), c.failure);
    }
    // No case may have reached the opener or made the store's folder, so the refusal comes before
    // any side effect.
    EXPECT_TRUE(opened_.empty());
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / application_id));
}

TEST_F(RouterTest, OpenUrlHandsOnlyScopedUrlsToTheSystem) {
    struct Case {
        std::string payload;
        std::string failure;  // empty on success
    };
    // A null "with" counts as absent, a string is refused along with the URL, and another type is
    // an argument error. The scheme is compared with case, so MAILTO: is turned down where mailto:
    // passes. An array as payload is reported against `url`, the first argument read.
    const std::vector<Case> cases{
        {R"({"url":"mailto:support@veltrow.app?subject=Veltrow%20support%20request"})", ""},
        {R"({"url":"https://example.com","with":null})", ""},
        {R"({"url":"file:///etc/passwd"})", "Not allowed to open url file:///etc/passwd"},
        {R"({"url":"MAILTO:a@b.c"})", "Not allowed to open url MAILTO:a@b.c"},
        {R"({"url":"mailto:a@b.c","with":"xterm"})",
         "Not allowed to open url mailto:a@b.c with xterm"},
        {R"({})",
         "invalid args `url` for command `open_url`: command open_url missing required key url"},
        {R"({"url":7})",
         "invalid args `url` for command `open_url`: invalid type: integer `7`, expected a string"},
        {R"({"url":"https://a","with":false})",
         "invalid args `with` for command `open_url`: invalid type: boolean `false`, expected a "
         "string"},
        {R"([1])",
         "invalid args `url` for command `open_url`: the arguments must be a JSON object"},
    };
    for (const Case& c : cases) {
        // The fixture keeps the list across calls; without this the count of 1 would fail from the
        // second accepted URL on.
        opened_.clear();
        auto answer = route("plugin:opener|open_url", c.payload);
        if (c.failure.empty()) {
            ASSERT_TRUE(answer) << c.payload << ": " << answer.error();
            EXPECT_EQ(answer.value(), "null");
            EXPECT_EQ(opened_.size(), 1u) << c.payload;
        } else {
            ASSERT_FALSE(answer) << c.payload;
            EXPECT_EQ(answer.error(), c.failure);
            EXPECT_TRUE(opened_.empty()) << c.payload;
        }
    }
}

TEST_F(RouterTest, OpenUrlPassesTheUrlUnchangedAndReportsTheSystemsError) {
    // The percent escapes include a two-byte character and a line feed, which decoding or encoding
    // again would change visibly.
    const std::string url = "mailto:support@veltrow.app?subject=a%20b&body=%C3%A9%0A";
    // With a failure set, one call shows both that the URL arrived and that the system's error
    // text comes back unaltered.
    open_failure_ = "Operation not supported";
    auto answer = route("plugin:opener|open_url", R"({"url":")" + url + R"("})");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Operation not supported");
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0], url);
}

TEST_F(RouterTest, GrantedFacilityCommands) {
    auto revealed = route("plugin:opener|reveal_item_in_dir", R"({"paths":["/tmp/a","/tmp/b"]})");
    ASSERT_TRUE(revealed) << revealed.error();
    EXPECT_EQ(revealed_, (std::vector<std::string>{"/tmp/a", "/tmp/b"}));
    // A single string is not taken as a list of one path.
    auto bad = route("plugin:opener|reveal_item_in_dir", R"({"paths":"/tmp/a"})");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(),
              "invalid args `paths` for command `reveal_item_in_dir`: invalid type: string "
              "\"/tmp/a\", expected a sequence");

    // Answers are JSON texts, so a string comes back with its quotes.
    EXPECT_EQ(route("plugin:app|version", "{}").value(), "\"0.2.0\"");
    EXPECT_EQ(route("plugin:app|name", "{}").value(), "\"Veltrow\"");
    EXPECT_EQ(route("plugin:app|identifier", "{}").value(), "\"com.marbeck.veltrow\"");
}

// The page's start screen is kept for the next start only as a whole, checked snapshot; an
// argument that is missing or wrong keeps nothing.
TEST_F(RouterTest, KeepsTheStartSnapshotOfAWorkspace) {
    context_.cache_directory = [this]() -> Result<std::filesystem::path> {
        return dir_.path() / "cache";
    };
    context_.page_build = "0.2.0+0123456789abcdef";
    context_.store_session->now = [] { return std::time_t{1797508800}; };  // 2026-12-17, noon UTC
    // The day comes from the same fixed clock the router reads, so the accepted date matches in
    // whatever time zone the test runs.
    const std::string today = local_day(context_.store_session->now());
    const std::string workspace = R"({"projects":[],"tasks":[]})";
    // The height is spliced in as raw JSON, which lets a case pass a quoted string where a number
    // belongs.
    const auto args = [&](std::string_view date, std::string_view height) {
        return R"({"html":"<div>drawn</div>","workspace":)" + workspace + R"(,"date":")" +
               std::string(date) + R"(","viewHeight":)" + std::string(height) + "}";
    };
    const std::filesystem::path kept = dir_.path() / "cache" / start_snapshot_file_name;
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"another day", args("2000-01-01", "780")},
        {"no height", args(today, "0")},
        {"a height that is not a number", args(today, R"("tall")")},
        {"no workspace", R"({"html":"x","date":")" + today + R"(","viewHeight":780})"},
        {"a workspace that does not decode",
         R"({"html":"x","workspace":{"tasks":1},"date":")" + today + R"(","viewHeight":780})"},
    };
    // The refused payloads go first: once the good one has been kept, the file would exist and the
    // check below could no longer tell.
    for (const auto& [name, payload] : refused) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(route(start_snapshot_command, payload));
        EXPECT_FALSE(std::filesystem::exists(kept));
    }
    auto answered = route(start_snapshot_command, args(today, "780"));
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ(answered.value(), "null");
    auto decoded = decode_start_snapshot(testing::file_bytes(kept));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded.value().html, "<div>drawn</div>");
    EXPECT_EQ(decoded.value().workspace, workspace);
    // The build is not part of the payload; it is taken from the context.
    EXPECT_EQ(decoded.value().build, context_.page_build);
    EXPECT_EQ(decoded.value().view_height, 780);
}

}  // namespace
}  // namespace veltrow
