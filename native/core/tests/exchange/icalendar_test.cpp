// iCalendar export and --add: the round trip through an .ics file, files as other programs write
// them, files that are refused, and the rules that map VTODO fields to tasks.
#include "veltrow/exchange/icalendar.h"

#include <gtest/gtest.h>

#include <cstdlib>
#ifndef _WIN32
#include <sys/wait.h>
#endif
#include <fstream>

#include "test_support.h"
#include "veltrow/cli/command_line.h"
#include "veltrow/exchange/codec.h"
#include "veltrow/exchange/exchange.h"
#include "veltrow/store/backup.h"

namespace veltrow {
namespace {

using Outcome = testing::CommandOutcome;
using testing::run_command_line;

// What `veltrow --add file` printed and stored in a home of its own, empty before; the test fails
// and the workspace is empty when the add or the reading back failed.
std::pair<Outcome, AppData> added_to_an_empty_home(const std::filesystem::path& file) {
    testing::TempDir home;
    const DataDirectoryLookup lookup = testing::lookup_in(home.path());
    const Outcome added = run_command_line(lookup, {"--add", path_as_utf8(file)});
    EXPECT_EQ(added.status, exit_success) << added.err;
    StoreSession reader;
    auto back = load_stored_workspace(lookup, std::nullopt, reader);
    EXPECT_TRUE(back) << (back ? "" : back.error());
    return {added, back ? back.value() : AppData{}};
}

// The local time zone for the life of the guard, in the POSIX form both C runtimes read.
class TimeZoneGuard {
  public:
    explicit TimeZoneGuard(const std::string& zone) : guard_("TZ", zone) { apply(); }

  private:
    static void apply() {
#ifdef _WIN32
        _tzset();
#else
        tzset();
#endif
    }
    // Declared before the variable's guard, so it goes after it and reads the restored zone.
    struct Reapply {
        ~Reapply() { apply(); }
    } reapply_;
    testing::EnvironmentGuard guard_;
};

// The local date n days from today, as the page's dayFromToday gives it.
std::string day_from_today(int n) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    local.tm_mday += n;
    local.tm_hour = 12;
    std::mktime(&local);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    return text;
}

// The page's first-run workspace (ui/src/logic/seed.ts), built as the page builds it.
AppData seed_workspace() {
    const std::string t = "2026-06-01T08:30:15.482Z";
    AppData w;
    w.projects = {
        {"launch", "Website launch", "Everything needed for the new marketing site.", "#ff6b4a", t},
        {"mobile", "Mobile app", "Plan and ship the first mobile release.", "#7c6df2", t},
        {"ops", "Operations", "Internal improvements and recurring work.", "#32a981", t},
    };
    w.tasks = {
        {"t1", "launch", "Review final homepage copy", "Check the positioning above the fold.",
         day_from_today(0), "high", false, t, std::nullopt},
        {"t2", "launch", "Connect the contact form", "", day_from_today(1), "medium", false, t,
         std::nullopt},
        {"t3", "launch", "Confirm analytics events", "Track demo requests and pricing clicks.",
         day_from_today(-1), "medium", true, t, t},
        {"t4", "mobile", "Map the onboarding flow", "", day_from_today(3), "high", false, t,
         std::nullopt},
        {"t5", "ops", "Update monthly reporting template", "", day_from_today(5), "low", false, t,
         std::nullopt},
    };
    return w;
}

// A title of exactly `characters` code points, in several scripts.
std::string long_title(std::size_t characters) {
    const std::vector<std::string> pieces{"Ω", "μ", " ", "日", "本", "П",
                                          "р", "م", "ر", "ע",  "😀",  "a"};
    std::string title;
    for (std::size_t i = 0; i < characters; ++i) {
        title += pieces[i % pieces.size()];
    }
    return title;
}

// Every edge a task or project can have that an export must carry.
AppData edge_workspace() {
    AppData w;
    w.projects = {
        {"project-1760000000000-a1b2c3", R"(Home, sweet; home \ "quoted")",
         "Line one\nLine two, with; commas \\ and a backslash", "#7c6df2",
         "2026-01-02T03:04:05.678Z"},
        {"project-1760000000001-zz9yy8", "日本の仕事", "", "#d85f87", "2026-01-02T03:04:05.000Z"},
        {"project-1760000000002-q1w2e3", "Пример", "Описание", "#eda63f", "not a timestamp"},
    };
    const std::string created = "2026-02-03T04:05:06.789Z";
    w.tasks = {
        {"task-1760000000100-aaaaaa", w.projects[0].id, long_title(300),
         "a, b; c\\d\nsecond line\n\n  indented third, with ; and \\n written out", "2026-03-04",
         "high", false, created, std::nullopt},
        {"task-1760000000101-bbbbbb", w.projects[1].id, long_title(299) + "!", "", "", "medium",
         false, created, std::nullopt},
        {"task-1760000000102-cccccc", w.projects[2].id, "Impossible day", "", "2026-02-30", "low",
         false, created, std::nullopt},
        {"task-1760000000103-dddddd", w.projects[0].id, "Done with milliseconds", "note",
         "2028-02-29", "low", true, created, "2026-03-04T05:06:07.890Z"},
        {"task-1760000000104-eeeeee", w.projects[1].id, "Done on the second", "", "", "high", true,
         "2026-02-03T04:05:06.000Z", "2026-03-04T05:06:07.000Z"},
        {"task-1760000000105-ffffff", w.projects[2].id, "Reopened, completion kept", "", "",
         "medium", false, created, "2026-03-04T05:06:07.890Z"},
        {"t-short", w.projects[0].id, "A task with a short id", "ends with a backslash \\", "",
         "medium", false, "2025-12-31T23:59:59.999Z", std::nullopt},
    };
    return w;
}

// Texts for every field of a task and a project, one labelled case each, with whether the text
// needs an exact copy beside its standard property as a title or project name (read without the
// white space at its ends) and as a note or project description (read whole, but libical drops
// spaces and tabs at the ends of any value).
struct TextCase {
    const char* label;
    std::string text;
    bool exact_as_title;  // a title or project name needs the X-VELTROW-*-EXACT property
    bool exact_as_note;   // a note or project description needs it
};

std::vector<TextCase> text_cases() {
    std::string folded_with_controls;
    for (int i = 0; i < 12; ++i) {
        folded_with_controls += "Grüße 日本 😀 \\, ; line\r\n";
    }
    return {
        {"a carriage return", "a\rb", true, true},
        {"CR LF", "one\r\ntwo", true, true},
        {"backspace", "a\bb", true, true},
        {"form feed", "page\fbreak", true, true},
        {"vertical tab",
         "a\x0b"
         "b",
         true, true},
        {"SOH",
         "a\x01"
         "b",
         true, true},
        {"DEL",
         "a\x7f"
         "b",
         true, true},
        {"NUL", std::string("a\0b", 3), true, true},
        {"an ESC sequence", "\x1b[31mred\x1b[0m", true, true},
        {"a control alone", "\x01", true, true},
        {"CR alone", "\r", true, true},
        {"a tab inside", "a\tb", false, false},
        {"a lone line feed", "one\ntwo", false, false},
        {"backslashes, commas and semicolons", R"(C:\new\n, a; b\)", false, false},
        {"a percent sign", "100% done", false, false},
        {"an escape look-alike with a control", "%0D means\rCR, %25 is %", true, true},
        {"everything at once", "x\\,;%\r\n\t\x01 y\x7f", true, true},
        {"multi-byte UTF-8", "Grüße 日本 😀", false, false},
        {"multi-byte UTF-8 around a control", "Grüße\x01日本\x02😀", true, true},
        {"a right-to-left override", "abc\u202Edef\u202C", false, false},
        {"an override and a control", "\u202E\r\u2066x\u2069", true, true},
        {"a long line that is folded", std::string(200, 'w') + "\r" + std::string(200, 'z'), true,
         true},
        {"long multi-byte lines with controls", folded_with_controls, true, true},
        {"spaces at the ends", " padded ", true, true},
        {"a tab at the start", "\tindented", true, true},
        {"line feeds at the ends", "\nmiddle\n", true, false},
    };
}

std::filesystem::path fixture(const std::string& name) {
    return std::filesystem::path(VELTROW_ICALENDAR_FIXTURES) / name;
}

class IcalendarTest : public testing::HomeTest {
  protected:
    std::filesystem::path backups_dir() const { return data_dir() / backups_directory_name; }

    // Has an independent reader check the export `ics` field by field against the JSON export of
    // the same store, written beside it.
    void check_with_another_reader(const std::filesystem::path& ics) {
#ifndef _WIN32
        std::filesystem::path json = ics;
        json.replace_extension(".json");
        ASSERT_EQ(run({"--export", path_as_utf8(json)}).status, exit_success);
        const std::string check = std::string("/usr/bin/python3 '") + VELTROW_TESTS_DIR +
                                  "/exchange/check_icalendar.py' '" + path_as_utf8(json) + "' '" +
                                  path_as_utf8(ics) + "'";
        const int checked = std::system(check.c_str());
        if (WIFEXITED(checked) && WEXITSTATUS(checked) == 77) {
            ADD_FAILURE() << "python3-icalendar is missing (./dev.sh installs it)";
        } else {
            EXPECT_EQ(checked, 0) << check;
        }
#else
        (void)ics;
#endif
    }

    // Adds a fixture with a fixed clock, so the times a file does not give are known.
    Result<AddedTasks> add(const std::filesystem::path& file) {
        StoreSession session;
        session.now = [] { return import_time; };
        return add_icalendar_file(lookup(), file, session);
    }

    static constexpr std::time_t import_time = 1'780'000'000;  // 2026-05-28T20:26:40Z
};

TEST_F(IcalendarTest, ExportedWorkspacesComeBackWholeIntoAnEmptyStore) {
    const std::pair<const char*, AppData> workspaces[] = {{"seed", seed_workspace()},
                                                          {"edges", edge_workspace()}};
    for (const auto& [label, workspace] : workspaces) {
        SCOPED_TRACE(label);
        std::filesystem::remove_all(data_dir());
        seed(workspace);
        const std::filesystem::path ics = dir_.path() / (std::string(label) + ".ics");
        const Outcome exported = run({"--export", path_as_utf8(ics)});
        ASSERT_EQ(exported.status, exit_success) << exported.err;
        EXPECT_EQ(exported.out, "veltrow: exported the workspace to " + path_as_utf8(ics) + "\n");
        const std::string text = testing::file_bytes(ics);
        ASSERT_TRUE(text.starts_with("BEGIN:VCALENDAR\r\n")) << text.substr(0, 40);
        // Texts that iCalendar carries as they are get no exact copy beside them.
        EXPECT_EQ(text.find("-EXACT:"), std::string::npos);
        check_with_another_reader(ics);

        const auto [added, back] = added_to_an_empty_home(ics);
        EXPECT_EQ(added.out, "veltrow: added " + std::to_string(workspace.tasks.size()) +
                                 " tasks (" + std::to_string(workspace.projects.size()) +
                                 " new projects) from " + path_as_utf8(ics) + "\n");
        EXPECT_EQ(back.projects, workspace.projects);
        ASSERT_EQ(back.tasks.size(), workspace.tasks.size());
        for (std::size_t i = 0; i < workspace.tasks.size(); ++i) {
            EXPECT_EQ(back.tasks[i], workspace.tasks[i]) << workspace.tasks[i].id;
        }
    }
}

TEST_F(IcalendarTest, EveryCharacterOfEveryTextComesBackThroughAnExport) {
    const std::vector<TextCase> cases = text_cases();
    AppData workspace;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string n = std::to_string(i);
        workspace.projects.push_back(
            {"project-" + n, cases[i].text, cases[i].text, "#3e8ed0", "2026-01-02T03:04:05.678Z"});
        workspace.tasks.push_back({"task-" + n, "project-" + n, cases[i].text, cases[i].text,
                                   "2026-03-04", "medium", false, "2026-02-03T04:05:06.789Z",
                                   std::nullopt});
    }
    seed(workspace);
    const std::filesystem::path ics = dir_.path() / "texts.ics";
    ASSERT_EQ(run({"--export", path_as_utf8(ics)}).status, exit_success);
    check_with_another_reader(ics);

    // Each text has its exact copy exactly where its property cannot carry it, in a form that
    // needs no escaping in iCalendar text: %xx for controls, space, "%", "\\", "," and ";".
    std::string text = testing::file_bytes(ics);
    for (std::size_t fold = text.find("\r\n "); fold != std::string::npos;
         fold = text.find("\r\n ", fold)) {
        text.erase(fold, 3);
    }
    for (std::size_t at = text.find("-EXACT:"); at != std::string::npos;
         at = text.find("-EXACT:", at + 1)) {
        const std::size_t begin = at + 7;
        const std::string value = text.substr(begin, text.find("\r\n", begin) - begin);
        for (std::size_t i = 0; i < value.size(); ++i) {
            const auto byte = static_cast<unsigned char>(value[i]);
            EXPECT_FALSE(byte <= 0x20 || byte == 0x7f || byte == '\\' || byte == ',' || byte == ';')
                << value;
            if (byte == '%') {
                ASSERT_LT(i + 2, value.size()) << value;
                for (const char digit : {value[i + 1], value[i + 2]}) {
                    EXPECT_TRUE((digit >= '0' && digit <= '9') || (digit >= 'a' && digit <= 'f'))
                        << value;
                }
            }
        }
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].label);
        const std::size_t begin = text.find("UID:task-" + std::to_string(i) + "@veltrow\r\n");
        ASSERT_NE(begin, std::string::npos);
        const std::string todo = text.substr(begin, text.find("END:VTODO", begin) - begin);
        const auto has = [&](const char* name) {
            return todo.find(std::string("\r\n") + name + ":") != std::string::npos;
        };
        EXPECT_EQ(has("X-VELTROW-TITLE-EXACT"), cases[i].exact_as_title);
        EXPECT_EQ(has("X-VELTROW-PROJECT-NAME-EXACT"), cases[i].exact_as_title);
        EXPECT_EQ(has("X-VELTROW-NOTE-EXACT"), cases[i].exact_as_note);
        EXPECT_EQ(has("X-VELTROW-PROJECT-DESCRIPTION-EXACT"), cases[i].exact_as_note);
    }

    const AppData back = added_to_an_empty_home(ics).second;
    ASSERT_EQ(back.projects.size(), cases.size());
    ASSERT_EQ(back.tasks.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].label);
        EXPECT_EQ(back.projects[i], workspace.projects[i]);
        EXPECT_EQ(back.tasks[i], workspace.tasks[i]);
    }
}

// The export as a program that keeps only the standard properties writes it again: without the
// X-VELTROW- lines and their continuation lines.
std::string without_own_properties(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    bool dropping = false;
    while (!text.empty()) {
        const std::size_t line_end = text.find("\r\n");
        const std::size_t end = line_end == std::string_view::npos ? text.size() : line_end + 2;
        const std::string_view line = text.substr(0, end);
        if (!line.starts_with(" ")) {
            dropping = line.starts_with("X-VELTROW-");
        }
        if (!dropping) {
            kept.append(line);
        }
        text.remove_prefix(end);
    }
    return kept;
}

TEST_F(IcalendarTest, AProjectNameIsOneCategoryWhateverItHolds) {
    struct Case {
        const char* label;
        std::string name;
        std::string written;  // the CATEGORIES value in the export, unfolded
    };
    std::string long_name, long_written;
    for (int i = 0; i < 8; ++i) {
        long_name += "Grüße, 日本; 😀 ";
        long_written += "Grüße\\, 日本\\; 😀 ";
    }
    long_name += "end";
    long_written += "end";
    const std::vector<Case> cases{
        {"a comma and a semicolon", "Home, sweet; home", R"(Home\, sweet\; home)"},
        {"a list look-alike", "A,B", R"(A\,B)"},
        {"backslashes, one before an n and one at the end", R"(C:\new\n, a; b\)",
         R"(C:\\new\\n\, a\; b\\)"},
        {"a line feed", "two\nlines", R"(two\nlines)"},
        {"a long name of several scripts, folded", long_name, long_written},
    };
    AppData workspace;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string n = std::to_string(i);
        workspace.projects.push_back(
            {"project-" + n, cases[i].name, "", "#3e8ed0", "2026-01-02T03:04:05.678Z"});
        workspace.tasks.push_back({"task-" + n, "project-" + n, "Task " + n, "", "", "medium",
                                   false, "2026-02-03T04:05:06.789Z", std::nullopt});
    }
    seed(workspace);
    const std::filesystem::path ics = dir_.path() / "names.ics";
    ASSERT_EQ(run({"--export", path_as_utf8(ics)}).status, exit_success);
    check_with_another_reader(ics);

    const std::string text = testing::file_bytes(ics);
    std::string unfolded = text;
    for (std::size_t fold = unfolded.find("\r\n "); fold != std::string::npos;
         fold = unfolded.find("\r\n ", fold)) {
        unfolded.erase(fold, 3);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_NE(unfolded.find("\r\nCATEGORIES:" + c.written + "\r\n"), std::string::npos)
            << unfolded;
    }

    // Added into an empty store, each name is the one project it was, also when the project
    // travels in CATEGORIES alone.
    const std::string standard = without_own_properties(text);
    ASSERT_EQ(standard.find("X-VELTROW-"), std::string::npos);
    const std::pair<const char*, std::filesystem::path> files[] = {
        {"as exported", ics},
        {"with its standard properties alone", write("standard.ics", standard)}};
    for (const auto& [label, file] : files) {
        SCOPED_TRACE(label);
        const AppData back = added_to_an_empty_home(file).second;
        ASSERT_EQ(back.projects.size(), cases.size());
        ASSERT_EQ(back.tasks.size(), cases.size());
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].label);
            EXPECT_EQ(back.projects[i].name, cases[i].name);
            EXPECT_EQ(back.tasks[i].project_id, back.projects[i].id);
        }
    }
}

TEST(IcalendarExactTexts, AreTakenOnlyWhenWholeAndInAgreementWithTheStandardProperty) {
    struct Case {
        const char* label;
        std::string lines;  // of the VTODO, after its UID
        std::string title;
        std::string note;
        std::string project;
        std::optional<std::string> description;
    };
    const std::string summary = "SUMMARY:a\\nb\r\n";
    const std::string shown = "a\nb";  // the title as SUMMARY gives it
    const std::vector<Case> cases{
        {"well formed", summary + "X-VELTROW-TITLE-EXACT:a%0Db", "a\rb", "", "file", {}},
        {"hexadecimal digits in lower case",
         summary + "X-VELTROW-TITLE-EXACT:a%0db",
         "a\rb",
         "",
         "file",
         {}},
        {"the property's name in mixed case",
         summary + "X-Veltrow-Title-Exact:a%0Db",
         "a\rb",
         "",
         "file",
         {}},
        {"a space at the start, which SUMMARY loses",
         "SUMMARY:a\r\nX-VELTROW-TITLE-EXACT:%20a",
         " a",
         "",
         "file",
         {}},
        {"a cut escape", summary + "X-VELTROW-TITLE-EXACT:a%0", shown, "", "file", {}},
        {"an escape without digits",
         summary + "X-VELTROW-TITLE-EXACT:a%zzb",
         shown,
         "",
         "file",
         {}},
        {"a percent sign alone", summary + "X-VELTROW-TITLE-EXACT:%", shown, "", "file", {}},
        {"escapes another reader decoded, and one of a byte that needs none",
         "SUMMARY:a\\n\\,\\;:\\\\b\r\nX-VELTROW-TITLE-EXACT:a%0D,;:\\\\%62",
         "a\r,;:\\b",
         "",
         "file",
         {}},
        {"a control character as it is",
         summary + "X-VELTROW-TITLE-EXACT:a\x01%0Db",
         shown,
         "",
         "file",
         {}},
        {"a tab as it is", summary + "X-VELTROW-TITLE-EXACT:a\t%0Db", shown, "", "file", {}},
        {"not UTF-8 once decoded",
         summary + "X-VELTROW-TITLE-EXACT:a%0D%C3",
         shown,
         "",
         "file",
         {}},
        {"a title changed by another program",
         "SUMMARY:Renamed elsewhere\r\nX-VELTROW-TITLE-EXACT:a%0Db",
         "Renamed elsewhere",
         "",
         "file",
         {}},
        {"no SUMMARY beside it", "X-VELTROW-TITLE-EXACT:a%0Db", "Untitled task", "", "file", {}},
        {"a note",
         summary + "DESCRIPTION:x\\ny\r\nX-VELTROW-NOTE-EXACT:x%0D%0Ay",
         shown,
         "x\r\ny",
         "file",
         {}},
        {"a note changed by another program",
         summary + "DESCRIPTION:new\r\nX-VELTROW-NOTE-EXACT:x%0D%0Ay",
         shown,
         "new",
         "file",
         {}},
        {"a project name",
         summary + "X-VELTROW-PROJECT-NAME:P Q\r\nX-VELTROW-PROJECT-NAME-EXACT:P%01Q",
         shown,
         "",
         "P\x01Q",
         {}},
        {"a project name changed by another program",
         summary + "X-VELTROW-PROJECT-NAME:Other\r\nX-VELTROW-PROJECT-NAME-EXACT:P%01Q",
         shown,
         "",
         "Other",
         {}},
        {"a project name without its readable form",
         summary + "CATEGORIES:Errands\r\nX-VELTROW-PROJECT-NAME-EXACT:P%01Q",
         shown,
         "",
         "Errands",
         {}},
        {"a project description",
         summary + "X-VELTROW-PROJECT-DESCRIPTION:d e\r\nX-VELTROW-PROJECT-DESCRIPTION-EXACT:d%7Fe",
         shown, "", "file",
         "d\x7f"
         "e"},
        {"a damaged project description",
         summary + "X-VELTROW-PROJECT-DESCRIPTION:d e\r\nX-VELTROW-PROJECT-DESCRIPTION-EXACT:d%7",
         shown, "", "file", "d e"},
        {"a project description alone",
         summary + "X-VELTROW-PROJECT-DESCRIPTION-EXACT:d%7Fe",
         shown,
         "",
         "file",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTODO\r\nUID:u\r\n" +
                                 c.lines + "\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
        auto read = decode_icalendar(text, "file", 1'780'000'000);
        ASSERT_TRUE(read) << read.error();
        ASSERT_EQ(read.value().tasks.size(), 1u);
        const IcalendarTask& task = read.value().tasks[0];
        EXPECT_EQ(task.task.title, c.title);
        EXPECT_EQ(task.task.note, c.note);
        EXPECT_EQ(task.project_name, c.project);
        EXPECT_EQ(task.project_description, c.description);
    }
}

TEST(IcalendarProjectNames, AreTheFirstCategoryElseTheCalendarsNameElseTheFallback) {
    struct Case {
        const char* label;
        std::string calendar_lines;  // of the VCALENDAR, before its VTODO
        std::string todo_lines;      // of the VTODO, after its UID
        std::string project;
    };
    const std::vector<Case> cases{
        {"neither", "", "", "file"},
        {"a calendar name", "X-WR-CALNAME:Home\r\n", "", "Home"},
        {"a calendar name of type TEXT, as Apple writes it", "X-WR-CALNAME;VALUE=TEXT:Home\r\n", "",
         "Home"},
        {"the parameter in lower case", "X-WR-CALNAME;value=text:Home\r\n", "", "Home"},
        {"the property's name in mixed case", "X-Wr-CalName;VALUE=TEXT:Home\r\n", "", "Home"},
        {"a language and a quoted X- parameter",
         "X-WR-CALNAME;LANGUAGE=en-GB;X-APPLE-ID=\"a;b:c\":Home\r\n", "", "Home"},
        {"escapes in a calendar name of type TEXT",
         "X-WR-CALNAME;VALUE=TEXT:Home\\, sweet\\; home\r\n", "", "Home, sweet; home"},
        {"spaces around a calendar name of type TEXT", "X-WR-CALNAME;VALUE=TEXT:  Home \r\n", "",
         "Home"},
        {"a blank calendar name of type TEXT", "X-WR-CALNAME;VALUE=TEXT: \r\n", "", "file"},
        // Not a name: libical holds an INTEGER that is no number as 0.
        {"a calendar name of another type", "X-WR-CALNAME;VALUE=INTEGER:Home\r\n", "", "file"},
        {"a category before the calendar name", "X-WR-CALNAME;VALUE=TEXT:Home\r\n",
         "CATEGORIES:Errands\r\n", "Errands"},
        {"escapes in a category", "", "CATEGORIES:Home\\, sweet\\; home\r\n", "Home, sweet; home"},
        {"an escaped backslash and line break in a category", "", "CATEGORIES:C:\\\\new\\nline\r\n",
         "C:\\new\nline"},
        {"a list of categories", "", "CATEGORIES:Work,Home\r\n", "Work"},
        {"a list whose first category holds an escaped comma", "",
         "CATEGORIES:Home\\, sweet,Work\r\n", "Home, sweet"},
        {"a blank category, then another", "X-WR-CALNAME:Home\r\n",
         "CATEGORIES:\r\nCATEGORIES:Work\r\n", "Work"},
        {"our own project name of type TEXT", "",
         "CATEGORIES:Shown\r\nX-VELTROW-PROJECT-NAME;VALUE=TEXT:Errands\\, mine\r\n",
         "Errands, mine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + c.calendar_lines +
                                 "BEGIN:VTODO\r\nUID:u\r\n" + c.todo_lines +
                                 "END:VTODO\r\nEND:VCALENDAR\r\n";
        auto read = decode_icalendar(text, "file", 1'780'000'000);
        ASSERT_TRUE(read) << read.error();
        ASSERT_EQ(read.value().tasks.size(), 1u);
        EXPECT_EQ(read.value().tasks[0].project_name, c.project);
    }
}

TEST_F(IcalendarTest, AProjectColourIsTakenOnlyInTheFormThePageDraws) {
    struct Case {
        const char* label;
        std::optional<std::string> color;  // the X-VELTROW-PROJECT-COLOR value, if any
        std::string stored;
    };
    // The sample workspace has two projects: a new one takes the palette's third colour.
    const std::string next = "#32a981";
    const std::vector<Case> cases{
        {"no colour", std::nullopt, next},
        {"lower-case digits", "#7c6df2", "#7c6df2"},
        {"upper-case digits, kept as written", "#7C6DF2", "#7C6DF2"},
        {"mixed case", "#aBc123", "#aBc123"},
        {"a URL", "url(http://127.0.0.1:18999/beacon.png)", next},
        {"three digits", "#fff", next},
        {"a colour name", "red", next},
        {"a colour and a declaration", "#ff6b4a; background:url(x)", next},
        {"seven digits", "#ff6b4a0", next},
        {"no hexadecimal digits", "#gggggg", next},
        {"no number sign", "ff6b4a0", next},
        {"a custom property's fallback", "var(--x, url(x))", next},
        {"a function", "rgb(1, 2, 3)", next},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove_all(data_dir());
        seed(testing::sample_workspace());
        const std::string file =
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example//EN\r\nBEGIN:VTODO\r\n"
            "UID:crafted\r\nDTSTAMP:20260101T000000Z\r\nSUMMARY:Crafted\r\nCATEGORIES:Crafted\r\n" +
            (c.color ? "X-VELTROW-PROJECT-COLOR:" + *c.color + "\r\n" : "") +
            "END:VTODO\r\nEND:VCALENDAR\r\n";
        const Outcome outcome = run({"--add", path_as_utf8(write("crafted.ics", file))});
        ASSERT_EQ(outcome.status, exit_success) << outcome.err;
        const AppData after = stored();
        ASSERT_EQ(after.projects.size(), 3u);
        EXPECT_EQ(after.projects[2].name, "Crafted");
        EXPECT_EQ(after.projects[2].color, c.stored);
    }
}

TEST_F(IcalendarTest, TheFormatFollowsTheExtensionOrTheFormatOption) {
    seed(testing::sample_workspace());
    const std::string json = encode_app_data(testing::sample_workspace());
    struct Case {
        std::vector<std::string> arguments;
        bool icalendar;
    };
    const std::string ics = path_as_utf8(dir_.path() / "tasks.ICS");
    const std::string txt = path_as_utf8(dir_.path() / "tasks.txt");
    const std::vector<Case> cases{
        {{"--export", ics}, true},
        {{"--export", txt}, false},
        {{"--export", txt, "--format", "ics"}, true},
        {{"--format", "json", "--export", ics}, false},
        {{"--export", "-", "--format", "ics"}, true},
        {{"--export", "-"}, false},
    };
    for (const Case& c : cases) {
        const std::vector<std::string_view> arguments(c.arguments.begin(), c.arguments.end());
        const Outcome outcome = run(arguments);
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1] + " " + std::to_string(c.icalendar));
        ASSERT_EQ(outcome.status, exit_success) << outcome.err;
        const std::string& path = c.arguments[c.arguments[0] == "--format" ? 3 : 1];
        // The argument is UTF-8; a path made from it as it is would be read in the ANSI code
        // page on Windows.
        const std::string written = path == "-"   ? outcome.out
                                    : path == ics ? testing::file_bytes(dir_.path() / "tasks.ICS")
                                                  : testing::file_bytes(dir_.path() / "tasks.txt");
        if (c.icalendar) {
            EXPECT_TRUE(written.starts_with("BEGIN:VCALENDAR\r\n"));
            EXPECT_TRUE(written.ends_with("END:VCALENDAR\r\n"));
            EXPECT_NE(written.find("PRODID:-//Marbeck//Veltrow 1.2.3//EN\r\n"), std::string::npos);
        } else {
            EXPECT_EQ(written, path == "-" ? json + "\n" : json);
        }
    }
}

TEST_F(IcalendarTest, FilesOfOtherProgramsBecomeTasks) {
    struct Expected {
        std::string title, note, due, priority;
        bool completed;
        std::string created_at;
        std::optional<std::string> completed_at;
        std::string project;
    };
    struct Case {
        const char* file;
        const char* zone;  // POSIX TZ
        std::string line;  // the result line after "veltrow: "
        std::vector<Expected> tasks;
    };
    const std::string now = "2026-05-28T20:26:40.000Z";
    const std::string folded_title =
        "Grüße aus Köln: 日本語のタスクを確認する — and a long title that needs folding twice "
        "over";
    const std::string folded_note =
        "Zweite Zeile\nmit Umlauten äöü und Emoji 😀😀😀😀😀😀😀😀😀😀😀😀😀😀 am Ende der Zeile";
    const std::vector<Case> cases{
        {"thunderbird.ics",
         "UTC0",
         "added 2 tasks (1 new project) from {path}",
         {{"File the tax return",
           "Receipts are in the blue folder, second drawer; the form is online.", "2026-03-15",
           "high", false, "2026-03-01T08:15:00.000Z", std::nullopt, "Paperwork"},
          {"Renew passport", "", "2026-02-28", "low", true, "2026-01-12T17:02:00.000Z",
           "2026-02-10T14:30:00.000Z", "Paperwork"}}},
        // 23:30 in Berlin is the next morning in Tokyo.
        {"thunderbird.ics",
         "JST-9",
         "added 2 tasks (1 new project) from {path}",
         {{"File the tax return",
           "Receipts are in the blue folder, second drawer; the form is online.", "2026-03-16",
           "high", false, "2026-03-01T08:15:00.000Z", std::nullopt, "Paperwork"},
          {"Renew passport", "", "2026-02-28", "low", true, "2026-01-12T17:02:00.000Z",
           "2026-02-10T14:30:00.000Z", "Paperwork"}}},
        {"nextcloud.ics",
         "JST-9",
         "added 3 tasks (1 new project) from {path}; 2 sub-tasks added as tasks of their own",
         // CREATED without a zone is a local time: 10:10:10 in Tokyo is 01:10:10 UTC.
         {{"Spring cleaning", "", "2026-04-03", "medium", false, "2026-03-20T01:10:10.000Z",
           std::nullopt, "Household"},
          {"Windows", "", "", "medium", true, "2026-03-20T10:11:00.000Z", now, "Household"},
          {"Balcony", "", "", "medium", false, "2026-03-20T10:15:00.000Z", std::nullopt,
           "Household"}}},
        {"apple.ics",
         "UTC0",
         "added 2 tasks (1 new project) from {path}; dropped 1 alarm",
         {{"Call the dentist", "", "2026-04-08", "medium", false, "2026-04-04T18:30:00.000Z",
           std::nullopt, "Reminders"},
          {"Buy birthday present", "For Ana — she likes 🌱 plants", "", "high", true,
           "2026-04-01T12:00:00.000Z", "2026-04-03T15:45:00.000Z", "Reminders"}}},
        // The calendar's name written with a parameter, as Apple's Calendar writes it.
        {"apple-calendar.ics",
         "UTC0",
         "added 2 tasks (1 new project) from {path}",
         {{"Fix the garden gate", "", "2026-04-18", "medium", false, "2026-04-10T07:15:00.000Z",
           std::nullopt, "Home"},
          {"Book the chimney sweep", "Ask for Tuesday, or any morning", "", "medium", true,
           "2026-04-09T18:00:00.000Z", "2026-04-11T08:30:00.000Z", "Home"}}},
        {"mixed.ics",
         "UTC0",
         "added 3 tasks (1 new project) from {path}; skipped 2 events and 1 journal entry; 1 "
         "repeating task added once; dropped 1 alarm and 2 attendees",
         {{"Water the plants", "", "2026-05-09", "low", false, "2026-05-01T08:00:00.000Z",
           std::nullopt, "mixed"},
          {"Review the budget", "", "", "medium", false, "2026-05-01T08:00:00.000Z", std::nullopt,
           "mixed"},
          {"Untitled task", "", "", "high", false, "2026-05-02T08:00:00.000Z", std::nullopt,
           "mixed"}}},
        {"folded-crlf.ics",
         "UTC0",
         "added 1 task (1 new project) from {path}",
         {{folded_title, folded_note, "2026-06-15", "medium", false, "2026-06-01T11:00:00.000Z",
           std::nullopt, "Reise"}}},
        {"folded-lf.ics",
         "UTC0",
         "added 1 task (1 new project) from {path}",
         {{folded_title, folded_note, "2026-06-15", "medium", false, "2026-06-01T11:00:00.000Z",
           std::nullopt, "Reise"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " in " + c.zone);
        const TimeZoneGuard zone(c.zone);
        std::filesystem::remove_all(data_dir());
        const Outcome outcome = run({"--add", path_as_utf8(fixture(c.file))});
        ASSERT_EQ(outcome.status, exit_success) << outcome.err;
        std::string line = "veltrow: " + c.line + "\n";
        line.replace(line.find("{path}"), 6, path_as_utf8(fixture(c.file)));
        EXPECT_EQ(outcome.out, line);

        std::filesystem::remove_all(data_dir());
        auto added = add(fixture(c.file));
        ASSERT_TRUE(added) << added.error();
        const AppData workspace = stored();
        ASSERT_EQ(workspace.tasks.size(), c.tasks.size());
        for (std::size_t i = 0; i < c.tasks.size(); ++i) {
            const Expected& e = c.tasks[i];
            const Task& task = workspace.tasks[i];
            SCOPED_TRACE(e.title);
            EXPECT_EQ(task.title, e.title);
            EXPECT_EQ(task.note, e.note);
            EXPECT_EQ(task.due_date, e.due);
            EXPECT_EQ(task.priority, e.priority);
            EXPECT_EQ(task.completed, e.completed);
            EXPECT_EQ(task.created_at, e.created_at);
            EXPECT_EQ(task.completed_at, e.completed_at);
            ASSERT_EQ(workspace.projects.size(), 1u);
            EXPECT_EQ(workspace.projects[0].name, e.project);
            EXPECT_EQ(task.project_id, workspace.projects[0].id);
            EXPECT_TRUE(task.id.starts_with("task-")) << task.id;
        }
    }
}

TEST_F(IcalendarTest, AddingJoinsProjectsByNameAndGivesNewOnesTheColoursInTurn) {
    AppData before = testing::sample_workspace();  // projects "Home" and "Work"
    seed(before);
    const std::string file =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example//EN\r\n"
        "BEGIN:VTODO\r\nUID:a\r\nDTSTAMP:20260101T000000Z\r\nSUMMARY:One\r\nCATEGORIES:Work,"
        "Home\r\n"
        "END:VTODO\r\n"
        "BEGIN:VTODO\r\nUID:b\r\nDTSTAMP:20260101T000000Z\r\nSUMMARY:Two\r\nCATEGORIES:work\r\n"
        "END:VTODO\r\n"
        "BEGIN:VTODO\r\nUID:c\r\nDTSTAMP:20260101T000000Z\r\nSUMMARY:Three\r\nEND:VTODO\r\n"
        "BEGIN:VTODO\r\nUID:d\r\nDTSTAMP:20260101T000000Z\r\nSUMMARY:Four\r\nCATEGORIES:work\r\n"
        "END:VTODO\r\nEND:VCALENDAR\r\n";
    auto added = add(write("Errands.ics", file));
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(added.value().added, 4u);
    EXPECT_EQ(added.value().new_projects, 2u);
    const AppData after = stored();
    // What was there is there as it was, in front.
    ASSERT_EQ(after.projects.size(), 4u);
    EXPECT_EQ(std::vector(after.projects.begin(), after.projects.begin() + 2), before.projects);
    EXPECT_EQ(std::vector(after.tasks.begin(), after.tasks.begin() + 3), before.tasks);
    // The name must match exactly: "work" is a project of its own; no name gives the file's.
    EXPECT_EQ(after.projects[2].name, "work");
    EXPECT_EQ(after.projects[2].color, "#32a981");
    EXPECT_EQ(after.projects[3].name, "Errands");
    EXPECT_EQ(after.projects[3].color, "#eda63f");
    EXPECT_EQ(after.tasks[3].project_id, "p-work");
    EXPECT_EQ(after.tasks[4].project_id, after.projects[2].id);
    EXPECT_EQ(after.tasks[5].project_id, after.projects[3].id);
    EXPECT_EQ(after.tasks[6].project_id, after.projects[2].id);
    for (const Project& project : after.projects) {
        EXPECT_EQ(project.description, project.id == "p-work" ? "Day job" : "") << project.name;
    }
}

TEST_F(IcalendarTest, AddingTheSameFileTwiceAddsNothingTheSecondTime) {
    seed(seed_workspace());
    const std::filesystem::path file = fixture("thunderbird.ics");
    ASSERT_TRUE(add(file));
    const AppData once = stored();
    const auto backups_once = testing::folder_contents(backups_dir());
    ASSERT_EQ(backups_once.size(), 1u) << "an add is backed up first";
    const std::string stamp =
        testing::query_text(database(), "SELECT value FROM metadata WHERE key = 'fingerprint'");

    const Outcome again = run({"--add", path_as_utf8(file)});
    ASSERT_EQ(again.status, exit_success) << again.err;
    EXPECT_EQ(again.out,
              "veltrow: added 0 tasks from " + path_as_utf8(file) + "; 2 already present\n");
    EXPECT_EQ(stored(), once);
    EXPECT_EQ(testing::folder_contents(backups_dir()), backups_once);
    EXPECT_EQ(
        testing::query_text(database(), "SELECT value FROM metadata WHERE key = 'fingerprint'"),
        stamp);

    // Our own export's tasks are known by their ids: adding it back into its store adds nothing.
    const std::filesystem::path ics = dir_.path() / "self.ics";
    ASSERT_EQ(run({"--export", path_as_utf8(ics)}).status, exit_success);
    const Outcome own = run({"--add", path_as_utf8(ics)});
    EXPECT_EQ(own.out,
              "veltrow: added 0 tasks from " + path_as_utf8(ics) + "; 7 already present\n");
    EXPECT_EQ(stored(), once);
}

TEST_F(IcalendarTest, AWindowOpenDuringAnAddMergesWithIt) {
    seed(seed_workspace());
    StoreSession window;
    auto loaded = load_stored_workspace(lookup(), std::nullopt, window);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(run({"--add", path_as_utf8(fixture("apple.ics"))}).status, exit_success);
    const AppData added = stored();
    ASSERT_EQ(added.tasks.size(), 7u);

    AppData edited = loaded.value();
    edited.tasks[0].title = "Edited in the window";
    ASSERT_TRUE(save_stored_workspace(lookup(), edited, window));
    AppData expected = added;
    expected.tasks[0].title = "Edited in the window";
    EXPECT_EQ(stored(), expected);
}

TEST_F(IcalendarTest, BadFilesAreRefusedWithTheirReasonAndChangeNothing) {
    struct Case {
        std::string label;
        std::optional<std::string> content;  // none: the file does not exist
        std::string reason;                  // what follows "could not add {path}: "
    };
    const std::string todo =
        "BEGIN:VTODO\r\nUID:x\r\nDTSTAMP:20260101T000000Z\r\nSUMMARY:x\r\nEND:VTODO\r\n";
    const std::string head = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example//EN\r\n";
    const std::vector<Case> cases{
        {"missing", std::nullopt, "Could not read {path}: No such file or directory"},
        {"empty", "", "it is not an iCalendar file (it does not begin with BEGIN:VCALENDAR)"},
        {"JSON", encode_app_data(testing::sample_workspace()),
         "it is not an iCalendar file (it does not begin with BEGIN:VCALENDAR)"},
        {"a vCard", "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Ana\r\nEND:VCARD\r\n",
         "it is not an iCalendar file (it does not begin with BEGIN:VCALENDAR)"},
        {"cut short", head + todo.substr(0, 40),
         "the file is damaged: no VCALENDAR in it is complete (it may be cut short)"},
        {"a line that is no property",
         head + "BEGIN:VTODO\r\nUID:x\r\nthis line is junk\r\nEND:VTODO\r\nEND:VCALENDAR\r\n",
         "the file is damaged: Got a data line, but could not find a property name or component "
         "begin tag: this line is junk"},
        {"not UTF-8",
         head + "BEGIN:VTODO\r\nUID:x\r\nSUMMARY:caf\xe9\r\nEND:VTODO\r\nEND:VCALENDAR\r\n",
         "the file is damaged: it is not UTF-8 text"},
        {"a NUL byte",
         head + "BEGIN:VTODO\r\nSUMMARY:a" + '\0' + "b\r\nEND:VTODO\r\nEND:VCALENDAR\r\n",
         "the file is damaged: it holds a NUL byte"},
        {"events only",
         head + "BEGIN:VEVENT\r\nUID:e\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:20260101T100000Z\r\n"
                "END:VEVENT\r\nEND:VCALENDAR\r\n",
         "it holds no tasks (no VTODO)"},
        {"an empty calendar", head + "END:VCALENDAR\r\n", "it holds no tasks (no VTODO)"},
    };
    seed(seed_workspace());
    const AppData original = stored();
    const auto run_case = [&](const std::string& label, const std::filesystem::path& file,
                              const std::string& reason) {
        SCOPED_TRACE(label);
        std::string expected = reason;
        if (const auto at = expected.find("{path}"); at != std::string::npos) {
            expected.replace(at, 6, path_as_utf8(file));
        }
        const Outcome outcome = run({"--add", path_as_utf8(file)});
        EXPECT_EQ(outcome.status, exit_failure);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err,
                  "veltrow: could not add " + path_as_utf8(file) + ": " + expected + "\n");
        EXPECT_EQ(stored(), original);
        EXPECT_FALSE(std::filesystem::exists(backups_dir()));
    };
    for (const Case& c : cases) {
        const std::filesystem::path file =
            c.content ? write(c.label + ".ics", *c.content) : dir_.path() / "absent.ics";
        run_case(c.label, file, c.reason);
    }
    // Larger than the limit, whatever it holds: the size is known before a byte is read.
    const std::filesystem::path large = write("large.ics", head + todo + "END:VCALENDAR\r\n");
    std::filesystem::resize_file(large, icalendar_size_limit + 1);
    run_case("larger than 100 MB", large, "the file is larger than 100 MB");
}

TEST_F(IcalendarTest, ImportRefusesAnIcalendarFileAndPointsToAdd) {
    seed(seed_workspace());
    const AppData original = stored();
    const std::filesystem::path file = fixture("apple.ics");
    const Outcome imported = run({"--import", path_as_utf8(file)});
    EXPECT_EQ(imported.status, exit_failure);
    EXPECT_EQ(imported.err, "veltrow: could not import " + path_as_utf8(file) +
                                ": this is an iCalendar file; use --add to add its tasks\n");
    EXPECT_EQ(stored(), original);
}

TEST(IcalendarFields, PriorityAndDoneFollowTheVtodosFields) {
    struct Case {
        std::string fields;  // lines of the VTODO
        std::string priority;
        bool completed;
        std::optional<std::string> completed_at;
    };
    const std::string at_import = "2026-05-28T20:26:40.000Z";
    const std::vector<Case> cases{
        {"", "medium", false, std::nullopt},
        {"PRIORITY:0", "medium", false, std::nullopt},
        {"PRIORITY:1", "high", false, std::nullopt},
        {"PRIORITY:4", "high", false, std::nullopt},
        {"PRIORITY:5", "medium", false, std::nullopt},
        {"PRIORITY:6", "low", false, std::nullopt},
        {"PRIORITY:9", "low", false, std::nullopt},
        {"STATUS:COMPLETED", "medium", true, at_import},
        {"STATUS:CANCELLED", "medium", false, std::nullopt},
        {"STATUS:IN-PROCESS\r\nPERCENT-COMPLETE:99", "medium", false, std::nullopt},
        {"PERCENT-COMPLETE:100", "medium", true, at_import},
        {"COMPLETED:20260102T030405Z", "medium", true, "2026-01-02T03:04:05.000Z"},
        {"STATUS:NEEDS-ACTION\r\nCOMPLETED:20260102T030405Z", "medium", true,
         "2026-01-02T03:04:05.000Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields);
        const std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTODO\r\nUID:u\r\n" +
                                 (c.fields.empty() ? "" : c.fields + "\r\n") +
                                 "END:VTODO\r\nEND:VCALENDAR\r\n";
        auto read = decode_icalendar(text, "file", 1'780'000'000);
        ASSERT_TRUE(read) << read.error();
        ASSERT_EQ(read.value().tasks.size(), 1u);
        const Task& task = read.value().tasks[0].task;
        EXPECT_EQ(task.priority, c.priority);
        EXPECT_EQ(task.completed, c.completed);
        EXPECT_EQ(task.completed_at, c.completed_at);
        EXPECT_EQ(task.created_at, at_import) << "no CREATED or DTSTAMP: the time of the import";
    }
}

TEST(IcalendarIds, AreDerivedFromTheUidAloneInThePagesForm) {
    EXPECT_EQ(task_id_for_uid("task-1760000000100-aaaaaa@veltrow"), "task-1760000000100-aaaaaa");
    EXPECT_EQ(task_id_for_uid("t1@veltrow"), "t1");
    for (const char* uid : {"4f1c2a9e-6b1d-4d38-9a55-1f1e5a0c7b21", "@veltrow", "a", ""}) {
        SCOPED_TRACE(uid);
        const std::string id = task_id_for_uid(uid);
        EXPECT_EQ(id, task_id_for_uid(uid));
        ASSERT_EQ(id.size(), std::string("task-1234567890123-abcdef").size()) << id;
        EXPECT_TRUE(id.starts_with("task-")) << id;
        EXPECT_NE(id[5], '0');
        for (std::size_t i = 5; i < 18; ++i) {
            EXPECT_TRUE(id[i] >= '0' && id[i] <= '9') << id;
        }
        EXPECT_EQ(id[18], '-');
        for (std::size_t i = 19; i < id.size(); ++i) {
            EXPECT_TRUE((id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'z')) << id;
        }
    }
    EXPECT_NE(task_id_for_uid("a"), task_id_for_uid("b"));
}

TEST(CommandLineFormat, GoesWithExportOrListOnly) {
    struct Case {
        std::vector<std::string_view> arguments;
        std::string failure;
    };
    const std::vector<Case> cases{
        {{"--add", "a.ics", "--format", "ics"},
         "veltrow: --format goes with --export or --list only (see veltrow --help)"},
        {{"--format", "json"},
         "veltrow: --format goes with --export or --list only (see veltrow --help)"},
        {{"--export", "-", "--format", "xml"},
         "veltrow: --format takes ics or json (see veltrow --help)"},
        {{"--export", "-", "--format"}, "veltrow: --format needs a FORMAT (see veltrow --help)"},
        {{"--add"}, "veltrow: --add needs a PATH (see veltrow --help)"},
        {{"--add", "a.ics", "--import", "b.json"},
         "veltrow: --add and --import cannot be combined (see veltrow --help)"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_command_line(c.arguments);
        ASSERT_FALSE(parsed) << c.failure;
        EXPECT_EQ(parsed.error(), c.failure);
    }
    auto add = parse_command_line({"--add", "tasks.ics"});
    ASSERT_TRUE(add);
    EXPECT_EQ(add.value().action, Action::add_tasks);
    EXPECT_EQ(add.value().path, "tasks.ics");
}

}  // namespace
}  // namespace veltrow
