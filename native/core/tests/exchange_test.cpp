// Export and import from the command line, and the option parsing in front of them.
#include "veltrow/exchange.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "test_support.h"
#include "veltrow/backup.h"
#include "veltrow/codec.h"
#include "veltrow/command_line.h"

namespace veltrow {
namespace {

using testing::query_text;

// What a shell would see from one command: the exit status and the two output streams, kept apart
// so tests can check which stream a message went to.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// GoogleTest builds a new fixture object for each test, so each starts from its own dir_ and no
// store exists until seed(), open_database() or a save creates one. Tests check results both
// through run() and directly on the files below data_dir().
class ExchangeTest : public ::testing::Test {
  protected:
    DataDirectoryLookup lookup() const { return testing::lookup_in(dir_.path()); }
    std::filesystem::path data_dir() const { return dir_.path() / application_id; }
    std::filesystem::path database() const { return data_dir() / database_file_name; }

    // Runs a command inside the test process: parse first, then act with string streams in place
    // of the real ones. The views only borrow their text; a temporary string passed in the
    // argument list lives until the calling expression ends, which is long enough.
    Outcome run(const std::vector<std::string_view>& arguments) {
        auto command = parse_command_line(arguments);
        // A parse failure never reaches the store. The parser's message becomes err exactly as
        // given, with no newline added.
        if (!command) {
            return {exit_usage, "", command.error()};
        }
        std::ostringstream out, err;
        const int status = run_without_window(command.value(), lookup(), "1.2.3", out, err);
        return {status, out.str(), err.str()};
    }

    std::filesystem::path write(const std::string& name, const std::string& content) {
        const std::filesystem::path file = dir_.path() / name;
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

    // Loads through a new session, so the result comes from the store and not from a session a
    // test already holds. A failed load returns an empty workspace, which could equal an expected
    // empty one, but the EXPECT has by then marked the test as failed.
    AppData stored() {
        StoreSession reader;
        auto loaded = load_stored_workspace(lookup(), std::nullopt, reader);
        EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error());
        return loaded ? loaded.value() : AppData{};
    }

    // ASSERT_TRUE returns from the function it stands in, so it needs a void helper. A failure
    // here ends seed() but not the calling test, which runs on and is still reported as failed.
    void seed(const AppData& workspace) {
        StoreSession session;
        ASSERT_TRUE(load_stored_workspace(lookup(), workspace, session));
    }

    // A missing backups directory sets the error code, the loop body never runs and the count is
    // 0, so this can be called before any backup exists.
    std::size_t backups() const {
        std::error_code error;
        std::size_t count = 0;
        for (auto it =
                 std::filesystem::directory_iterator(data_dir() / backups_directory_name, error);
             !error && it != std::filesystem::directory_iterator(); ++it) {
            ++count;
        }
        return count;
    }

    testing::TempDir dir_;
};

TEST_F(ExchangeTest, ExportWritesWhatLoadGivesAndImportBringsItBack) {
    seed(testing::sample_workspace());
    const std::filesystem::path file = dir_.path() / "export.json";
    const Outcome exported = run({"--export", path_as_utf8(file)});
    ASSERT_EQ(exported.status, exit_success) << exported.err;
    EXPECT_EQ(exported.out, "veltrow: exported the workspace to " + path_as_utf8(file) + "\n");
    std::ifstream in(file);
    // The empty braces stand for the end-of-stream iterator, so the whole file is read. The
    // comparison below is exact: an exported file has no trailing newline, while export to
    // standard output adds one.
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, encode_app_data(testing::sample_workspace()));

    // Without emptying the store first, an import that did nothing would still pass the final
    // comparison.
    StoreSession emptied;
    ASSERT_TRUE(save_stored_workspace(lookup(), AppData{}, emptied));
    ASSERT_EQ(stored(), AppData{});
    const Outcome imported = run({"--import", path_as_utf8(file)});
    ASSERT_EQ(imported.status, exit_success) << imported.err;
    EXPECT_EQ(imported.out,
              "veltrow: imported 2 projects and 3 tasks from " + path_as_utf8(file) + "\n");
    EXPECT_EQ(stored(), testing::sample_workspace());
}

TEST_F(ExchangeTest, ExportToStandardOutputKeepsTheResultLineOffIt) {
    seed(testing::sample_workspace());
    const Outcome exported = run({"--export", "-"});
    ASSERT_EQ(exported.status, exit_success) << exported.err;
    EXPECT_EQ(exported.out, encode_app_data(testing::sample_workspace()) + "\n");
    // The result line moves to the error stream here, so that standard output holds only JSON and
    // can be piped into another program.
    EXPECT_EQ(exported.err, "veltrow: exported the workspace to standard output\n");
}

TEST_F(ExchangeTest, ExportWithoutADatabaseFailsAndCreatesNothing) {
    const Outcome exported = run({"--export", "-"});
    EXPECT_EQ(exported.status, exit_failure);
    EXPECT_EQ(exported.out, "");
    EXPECT_EQ(exported.err,
              "veltrow: could not export to -: Could not export Veltrow data: there is no "
              "Veltrow database at " +
                  path_as_utf8(database()) + "\n");
    // Even the data directory must be absent afterwards: an export may not create a store just by
    // looking for one.
    EXPECT_FALSE(std::filesystem::exists(data_dir()));
}

TEST_F(ExchangeTest, ExportNeverSeedsOrChangesTheStore) {
    // A store that a window opened but never initialised stays uninitialised.
    ASSERT_TRUE(open_database(lookup()));
    // A row that the export added to metadata would change this count.
    const std::string before = query_text(database(), "SELECT count(*) FROM metadata");
    const Outcome exported = run({"--export", "-"});
    ASSERT_EQ(exported.status, exit_success) << exported.err;
    EXPECT_EQ(exported.out, "{\"projects\":[],\"tasks\":[]}\n");
    EXPECT_EQ(query_text(database(), "SELECT count(*) FROM metadata"), before);
}

TEST_F(ExchangeTest, ImportRestoresABackupAndBacksUpWhatItReplaces) {
    seed(testing::sample_workspace());
    StoreSession session;
    // The sample without its last task, so two tasks instead of three. The lambda is called at
    // once, which lets the result be const.
    const AppData later = [] {
        AppData changed = testing::sample_workspace();
        changed.tasks.pop_back();
        return changed;
    }();
    // The day's first change makes a backup of the sample; the import brings it back.
    ASSERT_TRUE(load_stored_workspace(lookup(), std::nullopt, session));
    ASSERT_TRUE(save_stored_workspace(lookup(), later, session));
    ASSERT_EQ(backups(), 1u);
    // Takes the first directory entry, which is valid and unambiguous only because the count was
    // just asserted to be 1. It must be read before the import, which adds a second file, as
    // directory order is unspecified.
    const auto backup =
        std::filesystem::directory_iterator(data_dir() / backups_directory_name)->path();

    const Outcome imported = run({"--import", path_as_utf8(backup)});
    ASSERT_EQ(imported.status, exit_success) << imported.err;
    EXPECT_EQ(stored(), testing::sample_workspace());
    // The import makes a backup of its own, although the save above had already made one.
    EXPECT_EQ(backups(), 2u);

    // The window that saved `later` must not overwrite the import.
    auto refused = save_stored_workspace(lookup(), later, session);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), stale_workspace_text);
    EXPECT_EQ(stored(), testing::sample_workspace());
}

TEST_F(ExchangeTest, AFailedImportChangesNothing) {
    const AppData original = testing::sample_workspace();
    // The explicit length of 16 keeps the embedded zero byte, which a plain C string conversion
    // would drop. The file then starts with SQLite's header, but what follows is not a database.
    std::string damaged("SQLite format 3\0", 16);
    damaged += std::string(4096, '\x5a');
    struct Case {
        // Also used as the file name. These names have no extension, yet the expected messages
        // differ between JSON and database content.
        std::string label;
        std::string content;  // empty: the file does not exist
        std::string failure;  // what follows "could not import {path}: "
    };
    // The cases fail at different stages: opening the file, parsing, checking the shape, and
    // saving. The two constraint cases are well-formed JSON that only the database rejects, so
    // anything the import had already changed by then must be undone.
    const std::vector<Case> cases{
        {"missing", "", "Could not read {path}: No such file or directory"},
        {"not json", "{\"projects\": [", "invalid JSON: "},
        {"wrong shape", "{\"projects\":[],\"tasks\":{}}", "invalid type: map, expected a sequence"},
        {"unknown project",
         R"({"projects":[],"tasks":[{"id":"t","projectId":"nowhere","title":"T","note":"",)"
         R"("dueDate":"","priority":"low","completed":false,"createdAt":"x","completedAt":null}]})",
         "Could not save task 'T': FOREIGN KEY constraint failed"},
        {"bad priority",
         R"({"projects":[{"id":"p","name":"P","description":"","color":"#fff","createdAt":"x"}],)"
         R"("tasks":[{"id":"t","projectId":"p","title":"T","note":"","dueDate":"",)"
         R"("priority":"urgent","completed":false,"createdAt":"x","completedAt":null}]})",
         "Could not save task 'T': CHECK constraint failed: priority IN ('low', 'medium', "
         "'high')"},
        {"damaged database", damaged, "Could not read the Veltrow database {path}: "},
    };
    seed(original);
    // Reads the task ids straight from the database file, as a check that does not depend on the
    // loading code used by stored().
    const std::string before = query_text(database(), "SELECT group_concat(id) FROM tasks");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::filesystem::path file =
            c.content.empty() ? dir_.path() / "absent.json" : write(c.label, c.content);
        std::string expected = c.failure;
        // Puts the real file name into the expected text. For the missing file, "{path}" is found
        // at position 15 and its 6 characters are replaced by the path of absent.json. Texts
        // without the placeholder stay as they are.
        if (const auto at = expected.find("{path}"); at != std::string::npos) {
            expected.replace(at, 6, path_as_utf8(file));
        }
        const Outcome imported = run({"--import", path_as_utf8(file)});
        EXPECT_EQ(imported.status, exit_failure);
        EXPECT_EQ(imported.out, "");
        const std::string prefix =
            "veltrow: could not import " + path_as_utf8(file) + ": " + expected;
        // Only the start is compared, because some expected texts stop at a colon where further
        // detail follows, and the output may end in a newline.
        EXPECT_TRUE(imported.err.starts_with(prefix)) << imported.err;
        // All cases share one seeded store, so a case that altered it would make the later ones
        // fail as well.
        EXPECT_EQ(stored(), original);
        EXPECT_EQ(query_text(database(), "SELECT group_concat(id) FROM tasks"), before);
    }
}

TEST_F(ExchangeTest, HelpAndVersionNeedNoStore) {
    const Outcome version = run({"--version"});
    EXPECT_EQ(version.status, exit_success);
    EXPECT_EQ(version.out, "Veltrow 1.2.3\n");
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.status, exit_success);
    // Looks only for each option with its placeholder, so the rest of the help text can be
    // reworded freely.
    for (const char* option : {"--export PATH", "--import PATH", "--version", "--help"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    EXPECT_FALSE(std::filesystem::exists(data_dir()));
}

TEST(CommandLineParsing, TellsWindowRunsFromActionsAndRefusesMisuse) {
    // In rows with a failure text, the action, path, automation and toolkit values are fillers
    // that are never compared.
    struct Case {
        std::vector<std::string_view> arguments;
        Action action;
        std::string path;
        bool automation;
        std::vector<std::string> toolkit;
        std::string failure;  // empty when it parses
    };
    // An unknown option is passed on to the toolkit when a window opens, but is an error beside
    // --version. The word after --import is taken as the path even if it looks like an option, as
    // with --help, while an empty path counts as missing.
    const std::vector<Case> cases{
        {{}, Action::open_window, "", false, {}, ""},
        {{"--automation"}, Action::open_window, "", true, {}, ""},
        {{"--gtk-debug=all", "--automation"},
         Action::open_window,
         "",
         true,
         {"--gtk-debug=all"},
         ""},
        {{"--unknown"}, Action::open_window, "", false, {"--unknown"}, ""},
        {{"--export", "out.json"}, Action::export_workspace, "out.json", false, {}, ""},
        {{"--export", "-"}, Action::export_workspace, "-", false, {}, ""},
        {{"--import", "--help"}, Action::import_workspace, "--help", false, {}, ""},
        {{"--help"}, Action::help, "", false, {}, ""},
        {{"-h"}, Action::help, "", false, {}, ""},
        {{"--version"}, Action::version, "", false, {}, ""},
        {{"--export"},
         Action::open_window,
         "",
         false,
         {},
         "veltrow: --export needs a PATH (see veltrow --help)"},
        {{"--import", ""},
         Action::open_window,
         "",
         false,
         {},
         "veltrow: --import needs a PATH (see veltrow --help)"},
        {{"--export", "a", "--import", "b"},
         Action::open_window,
         "",
         false,
         {},
         "veltrow: --export and --import cannot be combined (see veltrow --help)"},
        {{"--version", "--bogus"},
         Action::open_window,
         "",
         false,
         {},
         "veltrow: unknown option --bogus for --version (see veltrow --help)"},
    };
    for (const Case& c : cases) {
        // Joins the arguments, for example "--export a --import b ", so that a failure message
        // names its row.
        std::string label;
        for (std::string_view argument : c.arguments) {
            label.append(argument).append(" ");
        }
        auto parsed = parse_command_line(c.arguments);
        if (!c.failure.empty()) {
            // Asserted before error() is read, since a successful parse has no error to give. A
            // failed assertion ends the whole test, not just this row.
            ASSERT_FALSE(parsed) << label;
            EXPECT_EQ(parsed.error(), c.failure) << label;
            continue;
        }
        ASSERT_TRUE(parsed) << label << parsed.error();
        EXPECT_EQ(parsed.value().action, c.action) << label;
        EXPECT_EQ(parsed.value().path, c.path) << label;
        EXPECT_EQ(parsed.value().automation, c.automation) << label;
        EXPECT_EQ(parsed.value().toolkit, c.toolkit) << label;
    }
}

}  // namespace
}  // namespace veltrow
