#include "veltrow/window/shell_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "veltrow/window/url_scope.h"

namespace veltrow {
namespace {

// Turns a verdict into words so that a failed comparison prints them rather than a bare enum
// value. The return after the switch serves a value outside the enumerators.
std::string verdict_name(NavigationVerdict verdict) {
    switch (verdict) {
        case NavigationVerdict::allow:
            return "allow";
        case NavigationVerdict::refuse:
            return "refuse";
        case NavigationVerdict::hand_to_opener:
            return "hand to opener";
    }
    return "unknown";
}

TEST(AppOrigin, IsTheOriginAndEverythingUnderItsRoot) {
    struct Case {
        std::string url;
        bool on_origin;
    };
    const std::vector<Case> cases{
        {"veltrow://localhost/", true},
        {"veltrow://localhost", true},
        {"veltrow://localhost/tasks/42?x=1#y", true},
        {"veltrow://localhost/%2e%2e/", true},
        {"veltrow://localhost.example/", false},
        {"veltrow://localhost:8080/", false},
        {"veltrow://localhostx", false},
        {"veltrow://user@localhost/", false},
        {"veltrow://other/", false},
        {"Veltrow://localhost/", false},
        {"veltrow://LOCALHOST/", false},
        {"http://localhost/", false},
        {" veltrow://localhost/", false},
        {"about:blank", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_app_origin(c.url), c.on_origin) << c.url;
    }
}

TEST(Navigation, StaysOnTheOriginAndHandsUserLinksInScopeToTheOpener) {
    using enum NavigationTarget;
    using enum NavigationCause;
    struct Case {
        std::string url;
        NavigationTarget target;
        NavigationCause cause;
        NavigationVerdict verdict;
    };
    const std::vector<Case> cases{
        {"veltrow://localhost/", view, script, NavigationVerdict::allow},
        {"veltrow://localhost/", view, user, NavigationVerdict::allow},
        {"veltrow://localhost", view, script, NavigationVerdict::allow},
        {"veltrow://localhost/tasks/42", view, user, NavigationVerdict::allow},
        {"about:blank", view, script, NavigationVerdict::allow},
        {"about:srcdoc", view, script, NavigationVerdict::allow},
        // Another window never opens, not even on the origin.
        {"veltrow://localhost/", new_window, user, NavigationVerdict::refuse},
        {"about:blank", new_window, script, NavigationVerdict::refuse},
        {"about:config", view, user, NavigationVerdict::refuse},
        {"veltrow://localhost.example/", view, user, NavigationVerdict::refuse},
        {"veltrow://other/", view, script, NavigationVerdict::refuse},
        // Leaving the origin: the opener takes what the user asked for and its scope allows.
        {"https://example.com/", view, user, NavigationVerdict::hand_to_opener},
        {"http://example.com/", view, user, NavigationVerdict::hand_to_opener},
        {"mailto:someone@example.com?subject=Hi", view, user, NavigationVerdict::hand_to_opener},
        {"tel:+4930123456", view, user, NavigationVerdict::hand_to_opener},
        {"https://example.com/", new_window, user, NavigationVerdict::hand_to_opener},
        {"https://example.com/", view, script, NavigationVerdict::refuse},
        {"mailto:someone@example.com", new_window, script, NavigationVerdict::refuse},
        {"file:///etc/hostname", view, user, NavigationVerdict::refuse},
        {"javascript:alert(1)", view, user, NavigationVerdict::refuse},
        {"data:text/html,<p>x</p>", view, user, NavigationVerdict::refuse},
        {"ftp://example.com/", view, user, NavigationVerdict::refuse},
        {"MAILTO:someone@example.com", view, user, NavigationVerdict::refuse},
        {"http:example.com", view, user, NavigationVerdict::refuse},
        {"", view, user, NavigationVerdict::refuse},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(verdict_name(decide_navigation(c.url, c.target, c.cause)),
                  verdict_name(c.verdict))
            << c.url << (c.target == new_window ? " (new window" : " (view")
            << (c.cause == user ? ", user)" : ", script)");
    }
}

TEST(CommandSender, OnlyAPageOfTheOriginMaySend) {
    struct Case {
        std::optional<std::string> page_url;
        bool accepted;
    };
    // The sender is judged by where its URL begins, so the origin's text inside another site's
    // query does not help. A missing URL and an empty one are both refused, and about:blank, which
    // the view may load, may not send.
    const std::vector<Case> cases{
        {"veltrow://localhost/", true},
        {"veltrow://localhost/tasks/42", true},
        {"veltrow://localhost", true},
        {std::nullopt, false},
        {"", false},
        {"about:blank", false},
        {"https://example.com/", false},
        {"veltrow://localhost.example/", false},
        {"https://example.com/?veltrow://localhost/", false},
    };
    for (const Case& c : cases) {
        // The view points into the row's own string, which outlives the call. The type is spelled
        // out because the two branches of the conditional need a common one.
        const auto page_url =
            c.page_url ? std::optional<std::string_view>(*c.page_url) : std::nullopt;
        const Result<void> checked = check_command_sender(page_url);
        const std::string label = c.page_url ? *c.page_url : "(no page)";
        if (c.accepted) {
            EXPECT_TRUE(checked) << label;
        } else {
            ASSERT_FALSE(checked) << label;
            EXPECT_EQ(checked.error(), "Commands are only accepted from the application's own page")
                << label;
        }
    }
}

TEST(RevealFolder, OpensTheFolderThatHoldsTheItem) {
    struct Case {
        std::string item;
        std::string folder;  // empty when the item is refused
    };
#ifdef _WIN32
    // Absolute paths begin with a drive; one that begins with a separator alone is on the
    // working directory's drive.
    const std::filesystem::path working_directory = "C:\\work\\here";
    const std::vector<Case> cases{
        {"C:\\Users\\ada\\notes.txt", "C:\\Users\\ada"},
        {"C:\\Users\\ada\\projects", "C:\\Users\\ada"},
        {"C:\\Users\\ada\\projects\\", "C:\\Users\\ada"},
        {"C:/Users/ada/./projects/../notes.txt", "C:\\Users\\ada"},
        {"C:\\Users\\\\ada\\\\notes.txt", "C:\\Users\\ada"},
        {"C:\\Users\\ada\\projects\\..", "C:\\Users"},
        {"C:\\notes.txt", "C:\\"},
        {"C:\\", "C:\\"},
        {"C:\\..", "C:\\"},
        {"\\notes.txt", "C:\\"},
        // Relative paths are taken from the working directory, C:\work\here.
        {"notes.txt", "C:\\work\\here"},
        {"drafts\\notes.txt", "C:\\work\\here\\drafts"},
        {".", "C:\\work"},
        {"..", "C:\\"},
        {"", ""},
    };
#else
    const std::filesystem::path working_directory = "/work/here";
    // The item is made absolute and its dots resolved before its parent is taken. So
    // /home/ada/projects/.. becomes /home/ada, which /home holds, and "." becomes /work/here, held
    // by /work. A trailing slash changes nothing: /home/ada/projects/ still gives /home/ada, not
    // the folder itself. The root has no parent and gives itself.
    const std::vector<Case> cases{
        {"/home/ada/notes.txt", "/home/ada"},
        {"/home/ada/projects", "/home/ada"},
        {"/home/ada/projects/", "/home/ada"},
        {"/home/ada/./projects/../notes.txt", "/home/ada"},
        {"/home//ada///notes.txt", "/home/ada"},
        {"/home/ada/projects/.", "/home/ada"},
        {"/home/ada/projects/..", "/home"},
        {"/notes.txt", "/"},
        {"/", "/"},
        {"/..", "/"},
        // Relative paths are taken from the working directory, /work/here.
        {"notes.txt", "/work/here"},
        {"drafts/notes.txt", "/work/here/drafts"},
        {".", "/work"},
        {"..", "/"},
        {"../../../..", "/"},
        {"", ""},
    };
#endif
    for (const Case& c : cases) {
        const auto folder = folder_to_reveal(c.item, working_directory);
        // Only the empty item expects a refusal, so an empty folder column can stand for one.
        if (c.folder.empty()) {
            ASSERT_FALSE(folder) << c.item;
            EXPECT_EQ(folder.error(), "Could not show the files: a path is empty");
        } else {
            ASSERT_TRUE(folder) << c.item << ": " << folder.error();
            // Compared as paths, element by element; a trailing separator on the result would add
            // an empty element and fail.
            EXPECT_EQ(folder.value(), std::filesystem::path(c.folder)) << c.item;
        }
    }
}

TEST(RevealFolder, RelativePathWithoutAWorkingDirectoryIsRefused) {
    // An empty working directory stands for an unknown one. Without it a relative item has no
    // base, so the call must fail rather than guess a folder.
    const auto folder = folder_to_reveal("notes.txt", "");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(),
              "Could not show the files: the working directory for a relative path is unknown");
}

TEST(LinkClickScript, OffersExactlyTheOpenerSchemes) {
    // The list is compared in order, and the script must hold the same four in the same order. A
    // scheme added to the opener therefore needs both expectations here changed, and the click
    // handling in the page cannot drift from what the opener takes.
    EXPECT_EQ(opener_schemes(),
              (std::vector<std::string_view>{"mailto:", "tel:", "http:", "https:"}));
    const std::string script = link_click_script();
    EXPECT_NE(script.find(R"(const openerSchemes = ["mailto:", "tel:", "http:", "https:"];)"),
              std::string::npos)
        << script;
}

}  // namespace
TEST(PageFailures, the_page_is_given_up_on_its_third_death_within_a_minute) {
    using std::chrono::seconds;
    struct Case {
        const char* label;
        std::vector<int> deaths;  // seconds after the start
        std::vector<PageFailureVerdict> verdicts;
    };
    constexpr auto reload = PageFailureVerdict::reload;
    constexpr auto give_up = PageFailureVerdict::give_up;
    // A death counts while it is less than 60 seconds old. With 0, 30 and 59 all three count, so
    // the page is given up; with 0, 30 and 60 the first is exactly 60 seconds old and drops out,
    // leaving two. In the last row the death at 0 is long gone by 131, but 100, 130 and 131 make
    // three.
    const Case cases[] = {
        {"three in quick succession", {0, 1, 2}, {reload, reload, give_up}},
        {"the third just inside the minute", {0, 30, 59}, {reload, reload, give_up}},
        {"the first has left the minute by the third", {0, 30, 60}, {reload, reload, reload}},
        {"spread out, never three in a minute",
         {0, 50, 100, 150, 200},
         {reload, reload, reload, reload, reload}},
        {"a later burst after a quiet spell",
         {0, 100, 130, 131},
         {reload, reload, reload, give_up}},
    };
    // An hour past the clock's epoch, so that a default time_point lies well over a minute before
    // any death in the table.
    const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    for (const Case& c : cases) {
        // A new object for each row, since the deaths it has recorded would otherwise count
        // towards the next row.
        PageFailures failures;
        std::vector<PageFailureVerdict> verdicts;
        for (int death : c.deaths)
            verdicts.push_back(failures.record(start + seconds(death)));
        EXPECT_EQ(verdicts, c.verdicts) << c.label;
    }
}

}  // namespace veltrow
