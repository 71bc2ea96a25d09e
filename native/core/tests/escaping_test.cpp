/*
 * Checks which characters escape_control_characters rewrites as visible text and which it lets
 * through unchanged. One table pairs an input with the exact text expected, and a single loop runs
 * the rows and names the one that fails.
 */
#include "veltrow/escaping.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace veltrow {
namespace {

using testing::utf8;

TEST(ControlCharacters, AreEscapedAndEverythingElseKept) {
    struct Case {
        const char* label;
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"plain text", "Buy milk", "Buy milk"},
        {"newline", "one\ntwo", R"(one\ntwo)"},
        {"carriage return and tab", "a\rb\tc", R"(a\rb\tc)"},
        {"terminal title and colour", "\x1b]0;pwned\x07\x1b[31m", R"(\x1b]0;pwned\x07\x1b[31m)"},
        {"NUL and the other C0 bytes", std::string("a\0b\x01\x1f", 5), R"(a\x00b\x01\x1f)"},
        {"DEL", "a\x7f", "a\\x7f"},
        {"C1 control sequence introducer",
         "\xc2\x9b"
         "31m",
         "\\u009b31m"},
        {"C1 next line",
         "a\xc2\x85"
         "b",
         "a\\u0085b"},
        {"non-ASCII letters and a no-break space", "Zoë 日本\xc2\xa0😀", "Zoë 日本\xc2\xa0😀"},
        {"a lone C1 byte that is no UTF-8",
         "a\x9b"
         "b",
         "a\\x9bb"},
        {"a cut sequence", "\xe6\x97", "\\xe6\\x97"},
        {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"a surrogate", "\xed\xa0\x80", R"(\xed\xa0\x80)"},
        {"backslashes stay", R"(C:\Users\n)", R"(C:\Users\n)"},
        {"right-to-left override", "report" + utf8(0x202e) + "txt.exe", R"(report\u202etxt.exe)"},
        {"every embedding and override",
         utf8(0x202a) + utf8(0x202b) + utf8(0x202c) + utf8(0x202d) + utf8(0x202e),
         R"(\u202a\u202b\u202c\u202d\u202e)"},
        {"every isolate",
         utf8(0x2066) + "a" + utf8(0x2067) + "b" + utf8(0x2068) + "c" + utf8(0x2069),
         R"(\u2066a\u2067b\u2068c\u2069)"},
        {"left-to-right, right-to-left and Arabic letter marks",
         utf8(0x200e) + utf8(0x200f) + utf8(0x061c), R"(\u200e\u200f\u061c)"},
        {"neighbours of the bidirectional controls stay",
         "\u061B\u061D\u200D\u2010\u2029\u202F\u2065\u206A",
         "\u061B\u061D\u200D\u2010\u2029\u202F\u2065\u206A"},
        {"a cut override", "\xe2\x80", R"(\xe2\x80)"},
        {"Hebrew and Arabic letters stay", "שלום مرحبا", "שלום مرحبا"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escape_control_characters(c.text), c.shown) << c.label;
    }
}

}  // namespace
}  // namespace veltrow
