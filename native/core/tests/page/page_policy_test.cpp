/*
 * Checks the limits on what the page may load and run, which are stated in three forms: a
 * yes-or-no function, a content rule list for the engine and a Content-Security-Policy header. One
 * table of addresses is run through both the function and a small interpreter of the rule list, so
 * the two can't drift apart unnoticed. The policy is split into its directives and compared as a
 * whole, with and without a nonce. A start document is then searched for inline elements to see
 * that they carry the nonce, and the last test bounds the line that reports a refused load.
 */
#include "veltrow/page/page_policy.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"
#include "veltrow/exchange/codec.h"
#include "veltrow/page/start_snapshot.h"

namespace veltrow {
namespace {

// Addresses a page could try to load, with whether it may.
struct LoadCase {
    const char* url;
    bool allowed;
};

const std::vector<LoadCase> load_cases = {
    {"veltrow://localhost/", true},
    {"veltrow://localhost/assets/index-1.js", true},
    {"VELTROW://LOCALHOST/assets/app.css", true},
    {"data:image/svg+xml,%3Csvg%3E", true},
    {"blob:veltrow://localhost/1b4e28ba-2fa1-11d2-883f-0016d3cca427", false},
    {"http://127.0.0.1:18999/beacon.png", false},
    {"https://example.com/font.woff2", false},
    {"ws://127.0.0.1:18999/socket", false},
    {"wss://example.com/", false},
    {"ftp://example.com/x", false},
    {"file:///etc/passwd", false},
    {"blob:http://127.0.0.1:18999/1b4e28ba", false},
    {"veltrow://localhost.example/", false},
    {"veltrow://localhost:8080/", false},
    {"veltrow://localhost@127.0.0.1/", false},
    {"veltrow://other/", false},
    {"veltrow:", false},
    {"javascript:alert(1)", false},
    {"about:blank", false},
    {"", false},
};

TEST(PageLoads, OnlyTheOriginAndDataMayLoad) {
    for (const LoadCase& c : load_cases)
        EXPECT_EQ(may_page_load(c.url), c.allowed) << c.url;
}

// Applies a content rule list the way the engine does: rules in order, a block marks the load, an
// ignore-previous-rules clears what came before it for the loads it matches. Patterns match
// without regard to letter case.
bool rule_list_lets_through(const std::string& list, const std::string& url) {
    // The parser owns the parsed document. The elements and the string views taken from them point
    // into it, so it must outlive the loop.
    simdjson::dom::parser parser;
    const simdjson::dom::array rules = parser.parse(list).get_array().value();
    bool blocked = false;
    for (const simdjson::dom::element rule : rules) {
        const std::string pattern(rule["trigger"]["url-filter"].get_string().value());
        const std::string_view type = rule["action"]["type"].get_string().value();
        // The search finds a match anywhere in the address, so a pattern has to anchor itself at
        // the start. The empty address still matches ".*" and ends up blocked.
        if (!std::regex_search(url, std::regex(pattern, std::regex::icase)))
            continue;
        if (type == "block") {
            blocked = true;
        } else if (type == "ignore-previous-rules") {
            blocked = false;
        } else {
            ADD_FAILURE() << "an action the list should not hold: " << type;
        }
    }
    return !blocked;
}

// Both forms are held to the same expected column, so a prefix added to only one of them fails
// here or in the test above.
TEST(PageLoads, TheEngineRuleListSaysWhatMayPageLoadSays) {
    const std::string list = content_rule_list();
    for (const LoadCase& c : load_cases)
        EXPECT_EQ(rule_list_lets_through(list, c.url), c.allowed) << c.url;
}

// Order decides the result: an ignore-previous-rules entry placed before the block would have
// nothing to clear, and the block would then stand for the origin too.
TEST(PageLoads, TheRuleListBeginsByBlockingEverything) {
    simdjson::dom::parser parser;
    const std::string list = content_rule_list();
    const simdjson::dom::array rules = parser.parse(list).get_array().value();
    const simdjson::dom::element first = rules.at(0).value();
    EXPECT_EQ(first["trigger"]["url-filter"].get_string().value(), ".*");
    EXPECT_EQ(first["action"]["type"].get_string().value(), "block");
    // One rule for each allowed prefix, plus the block in front.
    EXPECT_EQ(rules.size(), page_load_prefixes().size() + 1);
    EXPECT_EQ(content_rule_list_identifier(), content_rule_list_identifier());
    // Searching backwards from position 0 can only match at the start, so this tests for the
    // prefix.
    EXPECT_EQ(content_rule_list_identifier().rfind("page-loads-", 0), 0U);
}

// The directives of a policy by name, each with its source list.
std::map<std::string, std::string> directives_of(const std::string& policy) {
    std::map<std::string, std::string> directives;
    std::size_t from = 0;
    while (from < policy.size()) {
        std::size_t end = policy.find(';', from);
        if (end == std::string::npos)
            end = policy.size();
        std::string directive = policy.substr(from, end - from);
        // Removes the space that follows a semicolon, which would otherwise be taken for the end
        // of an empty name.
        directive.erase(0, directive.find_first_not_of(' '));
        const std::size_t space = directive.find(' ');
        // "img-src 'self'" becomes the name img-src with the value 'self'. With no space, the
        // whole directive is the name and the value is empty.
        directives[directive.substr(0, space)] =
            space == std::string::npos ? "" : directive.substr(space + 1);
        from = end + 1;
    }
    return directives;
}

TEST(SecurityPolicy, EveryKindOfLoadIsTheOriginsOnly) {
    const auto directives = directives_of(content_security_policy());
    const std::map<std::string, std::string> expected = {
        {"default-src", "'none'"},     {"script-src", "'self'"},
        {"style-src", "'self'"},       {"style-src-attr", "'unsafe-inline'"},
        {"img-src", "'self'"},         {"font-src", "'self'"},
        {"connect-src", "'self'"},     {"manifest-src", "'self'"},
        {"media-src", "'none'"},       {"object-src", "'none'"},
        {"frame-src", "'none'"},       {"worker-src", "'none'"},
        {"base-uri", "'none'"},        {"form-action", "'none'"},
        {"frame-ancestors", "'none'"},
    };
    // Comparing whole maps makes an added directive fail as surely as a lost or changed one.
    EXPECT_EQ(directives, expected);
    const std::string policy = content_security_policy();
    // Searches the whole text, so a loose source is caught in whichever directive it stands.
    // 'unsafe-inline' can't be in this list because style-src-attr uses it.
    for (const char* loose : {"unsafe-eval", "http:", "https:", "*", "ws:", "data:", "blob:"})
        EXPECT_EQ(policy.find(loose), std::string::npos) << loose;
}

// The nonce is added beside 'self', so linked files from the origin keep loading. Style attributes
// can't carry a nonce, which is why their directive stays the same.
TEST(SecurityPolicy, ANonceLetsOnlyItsOwnInlineElementsRun) {
    const std::string nonce = make_policy_nonce();
    const auto directives = directives_of(content_security_policy(nonce));
    EXPECT_EQ(directives.at("script-src"), "'self' 'nonce-" + nonce + "'");
    EXPECT_EQ(directives.at("style-src"), "'self' 'nonce-" + nonce + "'");
    EXPECT_EQ(directives.at("style-src-attr"), "'unsafe-inline'");
}

TEST(SecurityPolicy, NoncesAreLongFreshAndPlain) {
    // The set drops repeats, so a size of 64 after 64 draws means that no nonce came twice. At 32
    // hex digits, or 128 bits, a chance repeat is not a practical concern.
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const std::string nonce = make_policy_nonce();
        EXPECT_EQ(nonce.size(), 32U);
        EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos) << nonce;
        seen.insert(nonce);
    }
    EXPECT_EQ(seen.size(), 64U);
}

TEST(SecurityPolicy, EveryResponseCarriesThePolicyAndIsNotCached) {
    const auto headers = page_response_headers("abc");
    std::map<std::string, std::string> named(headers.begin(), headers.end());
    EXPECT_EQ(named.at("Content-Security-Policy"), content_security_policy("abc"));
    EXPECT_EQ(named.at("Cache-Control"), "no-store");
}

// The snapshot's document runs one inline script and holds one inline style sheet; both carry the
// nonce the policy names, and nothing the workspace holds can carry it.
TEST(SecurityPolicy, TheStartDocumentsInlineElementsCarryTheNonce) {
    const std::string index =
        "<head><script type=\"module\" crossorigin src=\"/assets/index-1.js\"></script>"
        "<link rel=\"stylesheet\" crossorigin href=\"/assets/app.css\"></head>"
        "<body><div id=\"root\"></div></body>";
    const testing::FixtureTable assets(
        std::map<std::string, std::string>{{"/assets/app.css", ".app-shell{color:red}"}});
    const AssetTable table = assets.table();
    AppData workspace = testing::sample_workspace();
    // The title holds complete script and style elements. If the data block kept their "<" as it
    // is, the search below would find them as tags without a nonce.
    workspace.tasks.front().title = "<script>alert(1)</script><style>*{}</style>";
    StartSnapshot snapshot;
    snapshot.html = R"(<div class="app-shell">drawn</div>)";
    // Only the screen, the workspace and the height are set, because this snapshot goes straight
    // into the document and not through the cache file.
    snapshot.workspace = encode_app_data(workspace);
    snapshot.view_height = 780;
    const std::string nonce = make_policy_nonce();
    auto served = index_with_start_snapshot(index, snapshot, &table, nonce);
    ASSERT_TRUE(served);
    const std::string& html = *served;
    EXPECT_NE(html.find("<style nonce=\"" + nonce + "\">.app-shell{color:red}</style>"),
              std::string::npos);
    EXPECT_NE(html.find("<script nonce=\"" + nonce + "\">(() => {"), std::string::npos);
    // Every element that could run or style is one of those two, or the data block.
    std::size_t inline_elements = 0;
    for (const char* start : {"<script", "<style"}) {
        for (std::size_t at = html.find(start); at != std::string::npos;
             at = html.find(start, at + 1)) {
            const std::string tag = html.substr(at, html.find('>', at) - at);
            // The browser doesn't run a script element of this type, so it needs no nonce and
            // isn't counted.
            if (tag.find("type=\"application/json\"") != std::string::npos)
                continue;
            EXPECT_NE(tag.find("nonce=\"" + nonce + "\""), std::string::npos) << tag;
            ++inline_elements;
        }
    }
    // One style and one script. The exact count also fails if the search found nothing, or if a
    // further element was given the nonce.
    EXPECT_EQ(inline_elements, 2U);
    EXPECT_EQ(html.find("<script>alert"), std::string::npos);
}

TEST(PolicyReports, ALineStaysOneLineAndShort) {
    EXPECT_EQ(policy_report_line("img-src refused http://127.0.0.1:18999/beacon.png"),
              "veltrow: the page's security policy img-src refused "
              "http://127.0.0.1:18999/beacon.png");
    // U+202E, the right-to-left override, as its UTF-8 bytes.
    const std::string override_mark = {'\xe2', '\x80', '\xae'};
    // A line feed would begin a second line in the log, and an escape byte could start a terminal
    // control sequence.
    const std::string crafted =
        policy_report_line("img-src refused http://x/\n\x1b[2J" + override_mark);
    EXPECT_EQ(crafted.find('\n'), std::string::npos);
    EXPECT_EQ(crafted.find('\x1b'), std::string::npos);
    const std::string long_line = policy_report_line(std::string(5000, 'a'));
    EXPECT_LT(long_line.size(), 500U);
}

}  // namespace
}  // namespace veltrow
