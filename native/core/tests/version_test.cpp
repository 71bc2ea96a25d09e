/*
 * Runs parse_version over one table of texts, where a row holds either the three numbers it must
 * give or the exact failure message it must return. Pre-release and build parts may follow the
 * numbers, but only the numbers are compared.
 */
#include "veltrow/version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltrow {
namespace {

TEST(VersionParsing, AcceptsSemanticVersionsAndNamesWhatIsWrong) {
    struct Case {
        std::string text;
        // Compared only when failure is empty; the zeros in failing rows merely fill the places.
        unsigned major, minor, patch;
        std::string failure;  // empty when it parses
    };
    const std::vector<Case> cases{
        {"0.2.0", 0, 2, 0, ""},
        {"10.20.30", 10, 20, 30, ""},
        {"1.0.0-beta.1", 1, 0, 0, ""},
        {"1.0.0+build.5", 1, 0, 0, ""},
        {"1.2", 0, 0, 0, "Could not parse the version 1.2: expected major.minor.patch"},
        {"1.2.3.4", 0, 0, 0, "Could not parse the version 1.2.3.4: \"3.4\" is not a number"},
        {"01.2.3", 0, 0, 0, "Could not parse the version 01.2.3: a number has a leading zero"},
        {"1..3", 0, 0, 0, "Could not parse the version 1..3: a number is missing"},
        {"1.x.3", 0, 0, 0, "Could not parse the version 1.x.3: \"x\" is not a number"},
        {"1.0.0-rc.1+build.7", 1, 0, 0, ""},
        {"1.0.0+build-7", 1, 0, 0, ""},
        {"1.2.3-", 0, 0, 0, "Could not parse the version 1.2.3-: the pre-release part is empty"},
        {"1.2.3-+", 0, 0, 0, "Could not parse the version 1.2.3-+: the pre-release part is empty"},
        {"1.2.3-+b", 0, 0, 0,
         "Could not parse the version 1.2.3-+b: the pre-release part is empty"},
        {"1.2.3+", 0, 0, 0, "Could not parse the version 1.2.3+: the build part is empty"},
        {"1.2.3-a+", 0, 0, 0, "Could not parse the version 1.2.3-a+: the build part is empty"},
        {"", 0, 0, 0, "Could not parse the version : expected major.minor.patch"},
        {"99999999999.0.0", 0, 0, 0,
         "Could not parse the version 99999999999.0.0: \"99999999999\" is not a number"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_version(c.text);
        if (c.failure.empty()) {
            // ASSERT leaves the test here, so value() is not read from a failed result; rows after
            // the failing one go unchecked.
            ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
            EXPECT_EQ(parsed.value().major, c.major) << c.text;
            EXPECT_EQ(parsed.value().minor, c.minor) << c.text;
            EXPECT_EQ(parsed.value().patch, c.patch) << c.text;
        } else {
            ASSERT_FALSE(parsed) << c.text;
            EXPECT_EQ(parsed.error(), c.failure);
        }
    }
}

}  // namespace
}  // namespace veltrow
