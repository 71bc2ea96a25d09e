/*
 * Pins the JSON form of a workspace from both sides: the exact text that encode_app_data writes,
 * and what decode_app_data accepts, ignores or refuses. Many tests splice one task into a fixed
 * frame with one project, decode the result, and then look at the fields, the re-encoded text or
 * the error. Refusals are compared down to their wording, because the import command prints that
 * text after its own prefix.
 */
#include "veltrow/exchange/codec.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace veltrow {
namespace {

// The form the encoder gives this task: members in its own order, and completedAt written as null
// though the task has none. A test that compares against it must decode a task with these same
// values.
constexpr const char* canonical_task =
    R"({"id":"t","projectId":"p","title":"T","note":"","dueDate":"","priority":"low",)"
    R"("completed":false,"createdAt":"c","completedAt":null})";

// The frame is itself in the encoder's form, so the result serves both as input to the decoder and
// as the text expected back from the encoder. The one project has the id "p", which the tasks here
// name as their projectId.
std::string workspace_with_task(const std::string& task_json) {
    return R"({"projects":[{"id":"p","name":"P","description":"","color":"#fff","createdAt":"c"}],)"
           R"("tasks":[)" +
           task_json + "]}";
}

// The whole text is compared, so a changed member order, an added space or a new member fails
// here. The sample covers both forms of completedAt, null and a time, and a note whose quotes and
// line feed need escaping.
TEST(CodecTest, EncodesMembersInFieldOrderWithoutWhiteSpace) {
    const AppData workspace = testing::sample_workspace();
    EXPECT_EQ(
        encode_app_data(workspace),
        R"({"projects":[)"
        R"({"id":"p-home","name":"Home","description":"","color":"#ff7a59","createdAt":"2026-01-02T03:04:05.678Z"},)"
        R"({"id":"p-work","name":"Work","description":"Day job","color":"#ff7a59","createdAt":"2026-01-02T03:04:05.678Z"}],)"
        R"("tasks":[)"
        R"({"id":"t-1","projectId":"p-work","title":"Write report","note":"","dueDate":"","priority":"medium","completed":false,"createdAt":"2026-01-02T03:04:05.678Z","completedAt":null},)"
        R"({"id":"t-2","projectId":"p-home","title":"Buy milk","note":"","dueDate":"","priority":"medium","completed":true,"createdAt":"2026-01-02T03:04:05.678Z","completedAt":"2026-01-03T10:00:00.000Z"},)"
        R"({"id":"t-3","projectId":"p-work","title":"Call Ana","note":"Ask about \"the plan\"\nand dates","dueDate":"2026-02-01","priority":"high","completed":false,"createdAt":"2026-01-02T03:04:05.678Z","completedAt":null}]})");
}

TEST(CodecTest, EncodesEmptyWorkspace) {
    EXPECT_EQ(encode_app_data(AppData{}), R"({"projects":[],"tasks":[]})");
}

// Compares the decoded structure rather than the text, which catches a field that encoder and
// decoder would both leave out only if AppData's equality looks at it.
TEST(CodecTest, DecodeThenEncodeRoundTrips) {
    const AppData workspace = testing::sample_workspace();
    auto decoded = decode_app_data(encode_app_data(workspace));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded.value(), workspace);
}

TEST(CodecTest, StringEscapes) {
    struct Case {
        std::string text;
        std::string json;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"", R"("")"},
        {"quote \" and backslash \\", R"("quote \" and backslash \\")"},
        {"line\nfeed\ttab\rreturn", R"("line\nfeed\ttab\rreturn")"},
        {std::string("nul\0bell\a", 9), R"("nul\u0000bell\u0007")"},
        {"\b\f\x1f", R"("\b\f\u001f")"},
        {"slash / stays", R"("slash / stays")"},
        {"ünïcödé ✓ 😀", "\"ünïcödé ✓ 😀\""},
    };
    for (const Case& c : cases) {
        std::string out;
        append_json_string(out, c.text);
        EXPECT_EQ(out, c.json) << c.json;
        // What the encoder writes, the decoder reads back to the same text.
        AppData workspace;
        // The project name carries the text through a full encode and decode, so the escapes are
        // tried inside a document and not just on their own.
        workspace.projects.push_back(testing::project("p", c.text));
        auto decoded = decode_app_data(encode_app_data(workspace));
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(decoded.value().projects[0].name, c.text) << c.json;
    }
}

// An absent completedAt is the one gap in a task that the decoder accepts; other missing members
// are refused below. The tasks are marked completed on purpose: the flag alone must not make the
// decoder invent a time.
TEST(CodecTest, CompletedAtAbsentOrNullMeansNone) {
    const std::string without =
        R"({"id":"t","projectId":"p","title":"T","note":"","dueDate":"","priority":"low","completed":true,"createdAt":"c"})";
    const std::string with_null =
        R"({"id":"t","projectId":"p","title":"T","note":"","dueDate":"","priority":"low","completed":true,"createdAt":"c","completedAt":null})";
    for (const std::string& task_json : {without, with_null}) {
        auto decoded = decode_app_data(workspace_with_task(task_json));
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_FALSE(decoded.value().tasks[0].completed_at.has_value());
        // The closing brace in the searched text ties the null to the last member of the task, so
        // both inputs come back out in the same form.
        EXPECT_NE(encode_app_data(decoded.value()).find(R"("completedAt":null})"),
                  std::string::npos);
    }
}

TEST(CodecTest, IgnoresUnknownMembers) {
    // Strangers sit at all three levels: "version" and "settings" in the workspace, "extra" and
    // "position" in the project, "tags" in the task. "extra" nests an object and a list, so the
    // decoder has to skip a whole value and not just one token.
    const std::string json =
        R"({"version":3,"projects":[{"extra":{"a":[1,2]},"id":"p","name":"P","description":"","color":"#fff","createdAt":"c","position":7}],)"
        R"("tasks":[{"id":"t","projectId":"p","title":"T","note":"","dueDate":"","priority":"low","completed":false,"createdAt":"c","tags":["x"]}],"settings":null})";
    auto decoded = decode_app_data(json);
    ASSERT_TRUE(decoded) << decoded.error();
    // Encoding again and comparing with the plain form shows that the unknown members are dropped,
    // not carried along.
    EXPECT_EQ(encode_app_data(decoded.value()), workspace_with_task(canonical_task));
}

TEST(CodecTest, AcceptsMembersInAnyOrder) {
    // The task's members stand in exactly the reverse of the encoder's order, so a decoder that
    // relied on position would fail.
    const std::string task_json =
        R"({"completedAt":"z","createdAt":"c","completed":true,"priority":"high","dueDate":"d","note":"n","title":"T","projectId":"p","id":"t"})";
    auto decoded = decode_app_data(workspace_with_task(task_json));
    ASSERT_TRUE(decoded) << decoded.error();
    const Task& task = decoded.value().tasks[0];
    EXPECT_EQ(task.note, "n");
    EXPECT_EQ(task.due_date, "d");
    EXPECT_EQ(task.completed_at, "z");
    EXPECT_TRUE(task.completed);
}

// Type errors are reported as the reading meets them, and missing members once the record has been
// read. A task with a null note that also lacks dueDate and priority therefore reports the null,
// not the gap.
TEST(CodecTest, DecodeFailuresNameTheFirstProblem) {
    struct Case {
        const char* label;
        std::string json;
        std::string error;
    };
    // A sound record placed before a bad one shows that the decoder gets past it: the error comes
    // from the second project, which has just an id and so lacks "name" first, and not from the 7
    // in the later task list.
    const std::string project_ok =
        R"({"id":"p","name":"P","description":"","color":"#fff","createdAt":"c"})";
    const Case cases[] = {
        {"workspace is a string", R"("x")", R"(invalid type: string "x", expected struct AppData)"},
        {"workspace is an array", R"([[],[]])", "invalid type: sequence, expected struct AppData"},
        {"workspace is null", "null", "invalid type: null, expected struct AppData"},
        {"tasks missing", R"({"projects":[]})", "missing field `tasks`"},
        {"projects missing", R"({"tasks":[]})", "missing field `projects`"},
        {"projects not a list", R"({"projects":"x","tasks":[]})",
         R"(invalid type: string "x", expected a sequence)"},
        {"tasks an object", R"({"projects":[],"tasks":{}})",
         "invalid type: map, expected a sequence"},
        {"project is a number", R"({"projects":[1],"tasks":[]})",
         "invalid type: integer `1`, expected struct Project"},
        {"project without description",
         R"({"projects":[{"id":"p","name":"P","color":"#fff","createdAt":"c"}],"tasks":[]})",
         "missing field `description`"},
        {"project name is a number",
         R"({"projects":[{"id":"p","name":12,"description":"","color":"#fff","createdAt":"c"}],"tasks":[]})",
         "invalid type: integer `12`, expected a string"},
        {"duplicated member",
         R"({"projects":[{"id":"p","id":"q","name":"P","description":"","color":"#fff","createdAt":"c"}],"tasks":[]})",
         "duplicate field `id`"},
        {"task is a string", R"({"projects":[],"tasks":["t"]})",
         R"(invalid type: string "t", expected struct Task)"},
        {"completed as 1",
         workspace_with_task(
             R"({"id":"t","projectId":"p","title":"T","note":"","dueDate":"","priority":"low","completed":1,"createdAt":"c"})"),
         "invalid type: integer `1`, expected a boolean"},
        {"completed as a string",
         workspace_with_task(
             R"({"id":"t","projectId":"p","title":"T","note":"","dueDate":"","priority":"low","completed":"true","createdAt":"c"})"),
         R"(invalid type: string "true", expected a boolean)"},
        {"completed missing",
         workspace_with_task(
             R"({"id":"t","projectId":"p","title":"T","note":"","dueDate":"","priority":"low","createdAt":"c"})"),
         "missing field `completed`"},
        {"note null",
         workspace_with_task(
             R"({"id":"t","projectId":"p","title":"T","note":null,"dueDate":"","priority":"low","completed":false,"createdAt":"c"})"),
         "invalid type: null, expected a string"},
        {"note missing",
         workspace_with_task(
             R"({"id":"t","projectId":"p","title":"T","dueDate":"","priority":"low","completed":false,"createdAt":"c"})"),
         "missing field `note`"},
        {"title a float",
         workspace_with_task(
             R"({"id":"t","projectId":"p","title":1.5,"note":"","dueDate":"","priority":"low","completed":false,"createdAt":"c"})"),
         "invalid type: floating point `1.5`, expected a string"},
        {"title a negative integer",
         workspace_with_task(
             R"({"id":"t","projectId":"p","title":-3,"note":"","dueDate":"","priority":"low","completed":false,"createdAt":"c"})"),
         "invalid type: integer `-3`, expected a string"},
        {"title a boolean",
         workspace_with_task(
             R"({"id":"t","projectId":"p","title":false,"note":"","dueDate":"","priority":"low","completed":false,"createdAt":"c"})"),
         "invalid type: boolean `false`, expected a string"},
        {"title with quotes in the found text",
         workspace_with_task(
             R"({"id":"t","projectId":"p","title":"T","note":"","dueDate":"","priority":["a\"b"],"completed":false,"createdAt":"c"})"),
         "invalid type: sequence, expected a string"},
        {"completedAt a number",
         workspace_with_task(
             R"({"id":"t","projectId":"p","title":"T","note":"","dueDate":"","priority":"low","completed":false,"createdAt":"c","completedAt":5})"),
         "invalid type: integer `5`, expected a string"},
        {"wrong type seen before a missing member wins",
         workspace_with_task(
             R"({"id":"t","projectId":"p","title":"T","note":null,"completed":false,"createdAt":"c"})"),
         "invalid type: null, expected a string"},
        {"first bad record wins", R"({"projects":[)" + project_ok + R"(,{"id":"p2"}],"tasks":[7]})",
         "missing field `name`"},
        {"found text is quoted with escapes", R"({"projects":"a\"b\n","tasks":[]})",
         R"(invalid type: string "a\"b\n", expected a sequence)"},
    };
    for (const Case& c : cases) {
        auto decoded = decode_app_data(c.json);
        ASSERT_FALSE(decoded) << c.label;
        // The kind is checked apart from the text, since callers can branch on it without reading
        // the message.
        EXPECT_EQ(decoded.kind(), FailureKind::invalid_input) << c.label;
        EXPECT_EQ(decoded.error(), c.error) << c.label;
    }
}

TEST(CodecTest, MalformedJsonIsRefused) {
    // The inputs are an empty text, an object left open, a complete workspace followed by a stray
    // x, a text cut after a comma, and two bytes that are not UTF-8. The third shows that the
    // decoder must reach the end of the text and not stop at the closing brace.
    for (const char* json :
         {"", "{", R"({"projects":[],"tasks":[]} x)", R"({"projects":[],)", "\xff\xfe"}) {
        auto decoded = decode_app_data(json);
        ASSERT_FALSE(decoded) << json;
        // rfind with position 0 can match at the start alone, so this is a test for the prefix.
        // What follows it is left open, which lets the parser's own wording change.
        EXPECT_EQ(decoded.error().rfind("invalid JSON: ", 0), 0u) << decoded.error();
    }
}

}  // namespace
}  // namespace veltrow
