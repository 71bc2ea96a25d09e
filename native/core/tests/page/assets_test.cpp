/*
 * Checks how a request path becomes a served page asset: serve_asset decodes the path, tries a few
 * keys in a fixed order, falls back to the index document and returns the body with its content
 * type. The path cases share one small fixture, built afresh in each test, so no state passes
 * between them. Key lookup, path decoding and the choice of content type are also tested alone,
 * which tells a wrong step from a wrong order of steps. Two tests pin the exact error text, for a
 * damaged stream and for a table with no index document.
 */
#include "veltrow/page/assets.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "test_support.h"

namespace veltrow {
namespace {

using testing::FixtureTable;

// Kept as a constant because the byte-for-byte test compares the served body with it, down to the
// closing newline.
const std::string index_document =
    "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"UTF-8\" /></head>"
    "<body><div id=\"root\"></div></body></html>\n";

// The keys separate the lookup steps: /help exists only with .html added, /guide only as a folder
// holding index.html, and the last key has the raw UTF-8 bytes that a request spells as %C3%A9.
FixtureTable page_fixture() {
    return FixtureTable({
        {"/index.html", index_document},
        {"/assets/index-abc.js", "console.log('page');\n"},
        {"/assets/index-abc.css", "body{margin:0}\n"},
        {"/app-icon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>"},
        {"/help.html", "<p>help</p>"},
        {"/guide/index.html", "<p>guide</p>"},
        {"/caf\xC3\xA9.txt", "menu"},
    });
}

// One request and its expected answer. The key differs from the path when decoding, an added
// suffix or the fallback led to the asset.
struct PathCase {
    std::string path;
    std::string key;
    std::string content_type;
};

// GoogleTest finds its printer for a type by this name.
void PrintTo(const PathCase& c, std::ostream* os) {  // NOLINT(readability-identifier-naming)
    *os << '"' << c.path << '"';
}

class AssetPathRule : public ::testing::TestWithParam<PathCase> {};

// For /guide, the keys /guide and /guide.html are absent, so /guide/index.html answers. /help//
// loses one slash and becomes /help/, which matches no key even with a suffix, so the index
// document answers.
TEST_P(AssetPathRule, AnswersWithTheFirstKeyPresentAndItsContentType) {
    const FixtureTable fixture = page_fixture();
    auto served = serve_asset(fixture.table(), GetParam().path);
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ(served.value().key, GetParam().key);
    EXPECT_EQ(served.value().content_type, GetParam().content_type);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, AssetPathRule,
    ::testing::Values(PathCase{"/", "/index.html", "text/html"},
                      PathCase{"", "/index.html", "text/html"},
                      PathCase{"/index.html", "/index.html", "text/html"},
                      PathCase{"/assets/index-abc.js", "/assets/index-abc.js", "text/javascript"},
                      PathCase{"/assets/index-abc.css", "/assets/index-abc.css", "text/css"},
                      PathCase{"/app-icon.svg", "/app-icon.svg", "image/svg+xml"},
                      // Percent-decoded before the lookup.
                      PathCase{"/%61pp-icon.svg", "/app-icon.svg", "image/svg+xml"},
                      PathCase{"/caf%C3%A9.txt", "/caf\xC3\xA9.txt", "text/plain"},
                      // ".html" and "/index.html" are tried after the path itself.
                      PathCase{"/help", "/help.html", "text/html"},
                      PathCase{"/guide", "/guide/index.html", "text/html"},
                      PathCase{"/guide/", "/guide/index.html", "text/html"},
                      // Paths without an asset fall back to the index document, served as html
                      // whatever the requested extension says.
                      PathCase{"/tasks/42", "/index.html", "text/html"},
                      PathCase{"/assets/", "/index.html", "text/html"},
                      PathCase{"/missing.css", "/index.html", "text/html"},
                      // An invalid percent sequence is kept as it is; invalid UTF-8 becomes U+FFFD.
                      PathCase{"/%zz.js", "/index.html", "text/html"},
                      PathCase{"/caf%C3.txt", "/index.html", "text/html"},
                      // Only one trailing "/" is removed.
                      PathCase{"/help//", "/index.html", "text/html"}),
    [](const ::testing::TestParamInfo<PathCase>& info) {
        // GoogleTest accepts only letters, digits and underscores here and needs unique names. The
        // row index keeps two paths apart even if they reduce to the same text: /guide/ is row 10
        // and becomes row10__guide_.
        std::string name;
        for (const char c : info.param.path) {
            // The cast matters for bytes above 0x7F: where char is signed they are negative, and
            // isalnum is undefined for such values.
            name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
        }
        return "row" + std::to_string(info.index) + "_" + name;
    });

TEST(AssetServing, BodyIsTheStoredDocumentByteForByte) {
    const FixtureTable fixture = page_fixture();
    auto served = serve_asset(fixture.table(), "/index.html");
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ(served.value().body, index_document);
}

TEST(AssetServing, DamagedStreamIsAFailureNotACrash) {
    const std::vector<unsigned char> garbage{0x1b, 0xff, 0x00, 0x12, 0x34};
    const std::vector<Asset> assets{Asset{"/index.html", garbage, 100}};
    const std::vector<std::string_view> keys{"/index.html"};
    // The slots come from the same key the asset has, so the lookup succeeds and the request gets
    // as far as the damaged stream. The error then names the key found, not the requested "/".
    const auto slots = build_asset_slots(keys);
    auto served = serve_asset(AssetTable(assets, slots), "/");
    ASSERT_FALSE(served);
    EXPECT_EQ(
        served.error(),
        "Could not decompress the page asset /index.html: the stored Brotli stream is damaged");
}

// Neither /elsewhere nor the fallback is in the table. The error names the requested path, since
// no key was found.
TEST(AssetServing, TableWithoutIndexDocumentFailsForUnknownPaths) {
    const FixtureTable fixture(std::map<std::string, std::string>{{"/a.js", "x"}});
    auto served = serve_asset(fixture.table(), "/elsewhere");
    ASSERT_FALSE(served);
    EXPECT_EQ(served.error(), "Could not serve /elsewhere: the page has no index document");
}

TEST(AssetTableIndex, FindsEveryKeyOfALargeTableAndNothingElse) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < 300; ++i)
        files["/f" + std::to_string(i) + ".js"] = std::to_string(i);
    const FixtureTable fixture(files);
    const AssetTable table = fixture.table();
    for (const auto& [key, plain] : files) {
        // Comparing the key of the asset found, not just testing for null, also catches a lookup
        // that lands on a neighbouring entry.
        const Asset* asset = table.find(key);
        ASSERT_NE(asset, nullptr) << key;
        EXPECT_EQ(asset->key, key);
    }
    // The files end at /f299.js, so this is the first name past them. The empty key must miss too:
    // find matches exactly, and the suffixes and the fallback belong to serve_asset.
    EXPECT_EQ(table.find("/f300.js"), nullptr);
    EXPECT_EQ(table.find(""), nullptr);
}

// The label is printed on failure in place of the raw path, which can hold unprintable bytes.
struct DecodeCase {
    std::string label;
    std::string raw;
    std::string decoded;
};

// The number of U+FFFD marks is part of the rule. E2 82 is a valid start of a longer character, so
// the pair gives one mark; C0 can never start a character, so C0 AF gives two, and the surrogate
// ED A0 80 gives three.
TEST(RequestPathDecoding, PercentDecodesAsUtf8WithReplacement) {
    // The expected text of "truncated then letter" is split in two because a hex escape takes in
    // as many hex digits as follow, and the letter "a" is one.
    const std::vector<DecodeCase> cases{
        {"plain", "/a/b", "/a/b"},
        {"trailing slash removed once", "/a/", "/a"},
        {"encoded letter", "/%61", "/a"},
        {"encoded slash", "/a%2Fb", "/a/b"},
        {"two-byte character", "/%C3%A9", "/\xC3\xA9"},
        {"lower-case hex", "/%c3%a9", "/\xC3\xA9"},
        {"bad hex kept", "/%zz", "/%zz"},
        {"percent at the end kept", "/a%", "/a%"},
        {"percent and one digit kept", "/a%4", "/a%4"},
        {"lone continuation byte", "/%80", "/\xEF\xBF\xBD"},
        {"truncated sequence", "/%E2%82", "/\xEF\xBF\xBD"},
        {"truncated then letter", "/%E2%82a",
         "/\xEF\xBF\xBD"
         "a"},
        {"overlong form", "/%C0%AF", "/\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate", "/%ED%A0%80", "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"four-byte character", "/%F0%9F%98%80", "/\xF0\x9F\x98\x80"},
        {"raw invalid byte", "/\xFF", "/\xEF\xBF\xBD"},
    };
    for (const DecodeCase& c : cases) {
        EXPECT_EQ(decode_request_path(c.raw), c.decoded) << c.label;
    }
}

TEST(ContentTypes, SvgPathThenSignatureThenExtension) {
    // The span points into the given text and owns nothing, so the text must live until
    // content_type_for returns.
    const auto bytes = [](std::string_view text) {
        return std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(text.data()),
                                              text.size());
    };
    const std::string png = "\x89PNG\r\n\x1A\nrest";
    // The length is given because the first byte is zero: without it the string would end up
    // empty. Four signature bytes and "rest" make 8.
    const std::string ico("\x00\x00\x01\x00rest", 8);
    struct Case {
        std::string path;
        std::string body;
        std::string_view type;
    };
    // /data.bin with icon bytes and /a.bin without them show that a signature beats the extension.
    // For /archive.tar.gz and /noextension no rule applies, and the answer is text/html.
    const std::vector<Case> cases{
        {"/icon.svg", png, "image/svg+xml"},  // the .svg rule comes before the signatures
        {"/picture", png, "image/png"},
        {"/favicon.ico", ico, "image/vnd.microsoft.icon"},
        {"/data.bin", ico, "image/vnd.microsoft.icon"},
        {"/a.css", "body{}", "text/css"},
        {"/a.less", "", "text/css"},
        {"/a.sass", "", "text/css"},
        {"/a.styl", "", "text/css"},
        {"/a.csv", "a,b", "text/csv"},
        {"/a.html", "<p>", "text/html"},
        {"/a.js", "let a", "text/javascript"},
        {"/a.mjs", "", "text/javascript"},
        {"/a.json", "{}", "application/json"},
        {"/a.jsonld", "{}", "application/ld+json"},
        {"/a.mp4", "", "video/mp4"},
        {"/a.bin", "", "application/octet-stream"},
        {"/a.rtf", "", "application/rtf"},
        {"/a.txt", "", "text/plain"},
        {"/a.JS", "", "text/html"},  // extensions compare with exact case
        {"/archive.tar.gz", "", "text/html"},
        {"js", "", "text/javascript"},  // a path without "." is its own extension
        {"/noextension", "", "text/html"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(content_type_for(c.path, bytes(c.body)), c.type) << c.path;
    }
}

}  // namespace
}  // namespace veltrow
