// Checks the table compiled into this build against the page build it came from.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "embedded_assets.h"

namespace veltrow {
namespace {

namespace fs = std::filesystem;

std::string read_dist(const std::string& key) {
    // The leading "/" is dropped because joining a directory with an absolute path would discard
    // the directory: "/index.html" becomes index.html below the build folder. Binary mode keeps
    // the bytes as they are, and a file that can't be opened reads as an empty string.
    std::ifstream in(fs::path(VELTROW_DIST_DIR) / key.substr(1), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedPage, EveryBuiltFileIsEmbeddedByteForByte) {
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(VELTROW_DIST_DIR)) {
        if (!entry.is_regular_file())
            continue;
        ++files;
        // The generic form uses "/" on every platform, so assets/index.js below the build folder
        // gives the key "/assets/index.js".
        const std::string key = "/" + fs::relative(entry.path(), VELTROW_DIST_DIR).generic_string();
        auto served = serve_asset(embedded_assets(), key);
        ASSERT_TRUE(served) << served.error();
        // A successful answer alone proves little, since a path without a file, such as
        // "/tasks/42" in the next test, is answered with the index document. The key shows that
        // this very file was found.
        EXPECT_EQ(served.value().key, key);
        // Comparing inside `EXPECT_TRUE` makes a failure print the key instead of two whole file
        // bodies.
        EXPECT_TRUE(served.value().body == read_dist(key)) << key;
    }
    // The loop finds files missing from the table; the equal count also rules out table entries
    // that have no file.
    EXPECT_EQ(files, embedded_assets().assets().size());
}

TEST(EmbeddedPage, IndexDocumentAndTheAssetsItNames) {
    const std::string index = read_dist("/index.html");
    for (const std::string path : {"/", "/index.html", "/tasks/42", "/assets/"}) {
        auto served = serve_asset(embedded_assets(), path);
        ASSERT_TRUE(served) << served.error();
        EXPECT_EQ(served.value().content_type, "text/html") << path;
        EXPECT_EQ(served.value().body, index) << path;
    }
    // The script and style sheet the index document names are served with the types a module
    // script and a style sheet need.
    const std::regex reference(R"re((src|href)="(/assets/[^"]+\.(js|css))")re");
    // Counted so that an index document in which the expression matches nothing can't pass by
    // skipping the loop.
    int found = 0;
    for (auto it = std::sregex_iterator(index.begin(), index.end(), reference);
         it != std::sregex_iterator(); ++it, ++found) {
        // Group 2 is the whole path and group 3 its ending: for src="/assets/index.js" they are
        // "/assets/index.js" and "js", and the ending selects the expected content type below.
        const std::string key = (*it)[2];
        auto served = serve_asset(embedded_assets(), key);
        ASSERT_TRUE(served) << served.error();
        EXPECT_EQ(served.value().key, key);
        EXPECT_EQ(served.value().content_type, (*it)[3] == "js" ? "text/javascript" : "text/css");
    }
    EXPECT_EQ(found, 2) << "the index document should name one script and one style sheet";
}

TEST(EmbeddedPage, ApplicationIconDrawingIsSvg) {
    // "%61" is the escaped letter "a", so both paths must lead to the same key, which is reported
    // in its decoded form.
    for (const std::string path : {"/app-icon.svg", "/%61pp-icon.svg"}) {
        auto served = serve_asset(embedded_assets(), path);
        ASSERT_TRUE(served) << served.error();
        EXPECT_EQ(served.value().key, "/app-icon.svg");
        EXPECT_EQ(served.value().content_type, "image/svg+xml");
    }
}

}  // namespace
}  // namespace veltrow
