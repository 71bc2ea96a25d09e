/*
 * Checks two rules through tables of cases: how `glob_matches` compares a whole text with a
 * pattern, and which URLs `check_open_url` accepts with or without a named program. Each table is
 * walked by one loop that names the failing row in its message, so a new rule usually needs just a
 * new row. The refusal texts are compared in full, which makes their exact wording part of what
 * the tests hold fixed.
 */
#include "veltrow/window/url_scope.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace veltrow {
namespace {

TEST(GlobMatching, WholeStringCaseSensitiveStarCrossesSlashes) {
    struct Case {
        std::string pattern, text;
        bool matches;
    };
    const std::vector<Case> cases{
        {"https://*", "https://example.com/a/b?c#d", true},
        {"https://*", "https://", true},
        {"https://*", "http://example.com", false},
        {"https://*", "xhttps://example.com", false},  // anchored at the start
        {"mailto:*", "MAILTO:someone@example.com", false},
        {"*.svg", "/a/b/c.svg", true},
        {"*.svg", "/a/b/c.svg.png", false},  // anchored at the end
        {"a*b*c", "a-b-b-c", true},
        {"a*b*c", "a-b-b-d", false},
        {"", "", true},
        {"", "x", false},
        {"**", "", true},
        {"a?c", "abc", false},  // "?" is an ordinary character
        {"a?c", "a?c", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(glob_matches(c.pattern, c.text), c.matches) << c.pattern << " vs " << c.text;
    }
}

TEST(GlobMatching, ManyStarsStayFast) {
    const std::string pattern = "*a*a*a*a*a*a*a*a*a*a*b";
    // The text holds no "b", so the match must fail, but only at the last part of the pattern. A
    // matcher that retried every placement of the earlier stars would face a number of
    // combinations that explodes with 20000 characters. Slowness shows here as a test that doesn't
    // end.
    const std::string text(20000, 'a');
    EXPECT_FALSE(glob_matches(pattern, text));
}

TEST(OpenUrlScope, AllowsTheFourSchemesWithoutAProgram) {
    struct Case {
        std::string url;
        // No value means that no program was named, which differs from an empty name: the last row
        // passes "" and is refused with a text ending in "with ".
        std::optional<std::string> with;
        std::string refusal;  // empty when allowed
    };
    const std::vector<Case> cases{
        {"mailto:support@veltrow.app?subject=Hi%20there&body=x", std::nullopt, ""},
        {"tel:+4930123456", std::nullopt, ""},
        {"http://example.com/", std::nullopt, ""},
        {"https://example.com/path?q=1", std::nullopt, ""},
        {"file:///etc/passwd", std::nullopt, "Not allowed to open url file:///etc/passwd"},
        {"ftp://example.com", std::nullopt, "Not allowed to open url ftp://example.com"},
        {"MAILTO:a@b.c", std::nullopt, "Not allowed to open url MAILTO:a@b.c"},
        {"Https://example.com", std::nullopt, "Not allowed to open url Https://example.com"},
        {"javascript:alert(1)", std::nullopt, "Not allowed to open url javascript:alert(1)"},
        {" https://example.com", std::nullopt, "Not allowed to open url  https://example.com"},
        {"mailto:a@b.c", "thunderbird", "Not allowed to open url mailto:a@b.c with thunderbird"},
        {"https://example.com", "", "Not allowed to open url https://example.com with "},
    };
    for (const Case& c : cases) {
        // The view points into the string held by the row, which outlives the call.
        const auto with = c.with ? std::optional<std::string_view>(*c.with) : std::nullopt;
        const Result<void> checked = check_open_url(c.url, with);
        if (c.refusal.empty()) {
            EXPECT_TRUE(checked) << c.url << ": " << checked.error();
        } else {
            // Stops the test on an unexpected success, because there would be no error text to
            // read on the next line.
            ASSERT_FALSE(checked) << c.url;
            EXPECT_EQ(checked.error(), c.refusal);
        }
    }
}

}  // namespace
}  // namespace veltrow
