// Export and import from the command line, and the option parsing in front of them.
#include "veltrow/exchange/exchange.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "test_support.h"
#include "veltrow/cli/command_line.h"
#include "veltrow/escaping.h"
#include "veltrow/exchange/codec.h"
#include "veltrow/store/backup.h"

namespace veltrow {
namespace {

using testing::query_text;
using testing::utf8;

using Outcome = testing::CommandOutcome;

// Adds a count of backups to the shared fixture, which supplies the data directory, the store
// helpers and run(), the call that gives back a command's status and its two output texts.
class ExchangeTest : public testing::HomeTest {
  protected:
    // Gives 0 when the backups folder does not exist: the error-code form of directory_iterator
    // then sets the error instead of throwing, and the loop does not start. Whatever lies in the
    // folder is counted, whether or not it is a backup.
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
};

TEST_F(ExchangeTest, ExportWritesWhatLoadGivesAndImportBringsItBack) {
    seed(testing::sample_workspace());
    const std::filesystem::path file = dir_.path() / "export.json";
    const Outcome exported = run({"--export", path_as_utf8(file)});
    ASSERT_EQ(exported.status, exit_success) << exported.err;
    EXPECT_EQ(exported.out, "veltrow: exported the workspace to " + path_as_utf8(file) + "\n");
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // A file gets exactly the encoder's bytes, with no line feed at the end. Export to standard
    // output differs there and adds one.
    EXPECT_EQ(text, encode_app_data(testing::sample_workspace()));

    // Saving an empty workspace through a fresh session clears the store before the import. The
    // check on the next lines matters: if the sample were still there, the final comparison would
    // pass even with an import that did nothing.
    StoreSession emptied;
    ASSERT_TRUE(save_stored_workspace(lookup(), AppData{}, emptied));
    ASSERT_EQ(stored(), AppData{});
    const Outcome imported = run({"--import", path_as_utf8(file)});
    ASSERT_EQ(imported.status, exit_success) << imported.err;
    EXPECT_EQ(imported.out,
              "veltrow: imported 2 projects and 3 tasks from " + path_as_utf8(file) + "\n");
    EXPECT_EQ(stored(), testing::sample_workspace());
}

// With "-" the JSON owns standard output, so the result line moves to standard error. A program
// reading the export through a pipe then gets the JSON and its closing line feed and nothing else.
TEST_F(ExchangeTest, ExportToStandardOutputKeepsTheResultLineOffIt) {
    seed(testing::sample_workspace());
    const Outcome exported = run({"--export", "-"});
    ASSERT_EQ(exported.status, exit_success) << exported.err;
    EXPECT_EQ(exported.out, encode_app_data(testing::sample_workspace()) + "\n");
    EXPECT_EQ(exported.err, "veltrow: exported the workspace to standard output\n");
}

// Export must not open the store in a way that creates it. Otherwise a first export would leave an
// empty database behind and report success on it.
TEST_F(ExchangeTest, ExportWithoutADatabaseFailsAndCreatesNothing) {
    const Outcome exported = run({"--export", "-"});
    EXPECT_EQ(exported.status, exit_failure);
    EXPECT_EQ(exported.out, "");
    EXPECT_EQ(exported.err, "veltrow: could not export to -: there is no Veltrow database at " +
                                path_as_utf8(database()) + "; open Veltrow once to make it\n");
    EXPECT_FALSE(std::filesystem::exists(data_dir()));
}

TEST_F(ExchangeTest, ExportNeverSeedsOrChangesTheStore) {
    // A store that a window opened but never initialised stays uninitialised.
    ASSERT_TRUE(open_database(lookup()));
    // The number of metadata rows stands for "initialised or not" here. Comparing it before and
    // after catches an export that seeds the store on its way, which the empty JSON alone might
    // not show.
    const std::string before = query_text(database(), "SELECT count(*) FROM metadata");
    const Outcome exported = run({"--export", "-"});
    ASSERT_EQ(exported.status, exit_success) << exported.err;
    EXPECT_EQ(exported.out, "{\"projects\":[],\"tasks\":[]}\n");
    EXPECT_EQ(query_text(database(), "SELECT count(*) FROM metadata"), before);
}

// An export killed before its rename leaves its temporary file beside the target; the next
// export to that target writes over it, whatever it held, and leaves none behind.
TEST_F(ExchangeTest, AnExportOverATemporaryFileLeftBehindSucceedsAndLeavesNone) {
    seed(testing::sample_workspace());
    struct Case {
        std::string label;
        std::optional<std::string> target;  // what the target held before, if it was there
        std::string leftover;
    };
    // The rows vary two things: whether the target already exists, and whether the leftover is
    // shorter than, longer than or as empty as can be beside the new export. The long one holds
    // 1,048,576 spaces and two more bytes, so writing over it without cutting it first would leave
    // a tail.
    const std::vector<Case> cases{
        {"a first export, cut short", std::nullopt, "{\"projects\":["},
        {"a new export, cut short", R"({"projects":[],"tasks":[]})", "{\"projects\":["},
        // Longer than the export: no byte of it may stay at the end.
        {"a larger export, cut short", "{}", std::string(1 << 20, ' ') + "]}"},
        {"an empty file", std::nullopt, ""},
    };
    const std::filesystem::path target = dir_.path() / "export.json";
    // The temporary name is the target's full name with ".partial" added, giving
    // export.json.partial. It has to match the name the export uses, or the test would plant a
    // file that the export does not touch.
    std::filesystem::path leftover = target;
    leftover += ".partial";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The previous round left a finished export here. Removing it lets the rows without a
        // target start with none; on the first round there is nothing to remove, which is no
        // error.
        std::filesystem::remove(target);
        if (c.target) {
            std::ofstream(target, std::ios::binary) << *c.target;
        }
        std::ofstream(leftover, std::ios::binary) << c.leftover;
        const Outcome exported = run({"--export", path_as_utf8(target)});
        EXPECT_EQ(exported.status, exit_success) << exported.err;
        EXPECT_EQ(testing::file_bytes(target), encode_app_data(testing::sample_workspace()));
        EXPECT_FALSE(std::filesystem::exists(leftover));
    }
}

TEST_F(ExchangeTest, ImportRestoresABackupAndBacksUpWhatItReplaces) {
    seed(testing::sample_workspace());
    StoreSession session;
    // The sample without its last task, "Call Ana". That task is the difference the rest of the
    // test follows: saved away, restored by the import, and then kept through one more save.
    const AppData later = [] {
        AppData changed = testing::sample_workspace();
        changed.tasks.pop_back();
        return changed;
    }();
    // The day's first change makes a backup of the sample; the import brings it back.
    ASSERT_TRUE(load_stored_workspace(lookup(), std::nullopt, session));
    // This save goes through the session that loaded the sample, so the session's view of the
    // store moves on to `later`. The last step of the test depends on that.
    ASSERT_TRUE(save_stored_workspace(lookup(), later, session));
    ASSERT_EQ(backups(), 1u);
    // With the count just checked to be one, the first entry of the iterator is that backup,
    // whatever order the folder is read in.
    const auto backup =
        std::filesystem::directory_iterator(data_dir() / backups_directory_name)->path();

    // The backup is a database file and not JSON, so this also covers the other kind of file that
    // import accepts.
    const Outcome imported = run({"--import", path_as_utf8(backup)});
    ASSERT_EQ(imported.status, exit_success) << imported.err;
    EXPECT_EQ(stored(), testing::sample_workspace());
    // The second backup holds `later`, the state the import replaced, even though the day already
    // had a backup.
    EXPECT_EQ(backups(), 2u);

    // The window that saved `later` merges with the import instead of overwriting it: the task
    // the import brought back stays.
    ASSERT_TRUE(save_stored_workspace(lookup(), later, session));
    // Saving `later` again brings no change against what this session last saved, so there is
    // nothing to merge in. A save that simply wrote its list would leave two tasks here instead of
    // three.
    EXPECT_EQ(stored(), testing::sample_workspace());
}

TEST_F(ExchangeTest, AFailedImportChangesNothing) {
    const AppData original = testing::sample_workspace();
    // The 16 bytes are the header that begins an SQLite file, its closing NUL included, which is
    // why the length is given. The filler after it is no valid database, so the file is taken for
    // one by its start and then fails when it is read.
    std::string damaged("SQLite format 3\0", 16);
    damaged += std::string(4096, '\x5a');
    // The store must be filled before the table below is built, because `marked` copies the live
    // database while the rows are being made.
    seed(original);
    // Database files such as a backup, marked by a later Veltrow or by another program.
    const auto marked = [&](const std::string& name, const std::string& pragma) {
        const std::filesystem::path file = dir_.path() / (name + ".sqlite3");
        testing::exec_sql(database(), "VACUUM INTO '" + path_as_utf8(file) + "'");
        testing::exec_sql(file, pragma);
        std::string bytes = testing::file_bytes(file);
        std::filesystem::remove(file);
        return bytes;
    };
    struct Case {
        std::string label;
        std::string content;  // empty: the file does not exist
        std::string failure;  // what follows "could not import {path}: "
    };
    // The rows fail at different depths. Broken JSON and wrong shapes stop in the decoder; the
    // unknown project and the priority "urgent" decode well and are refused by the database's
    // constraints, when writing has begun and must be undone. The last rows are database files:
    // 305419896 is 0x12345678, the id shown in the message.
    const std::vector<Case> cases{
        {"missing", "", "Could not read {path}: No such file or directory"},
        {"not json", R"({"projects": [)", "invalid JSON: "},
        {"wrong shape", R"({"projects":[],"tasks":{}})", "invalid type: map, expected a sequence"},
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
        {"database of a newer layout", marked("newer", "PRAGMA user_version = 2"),
         "Could not read the Veltrow database {path}: it was written by a newer version of "
         "Veltrow (layout 2; this version reads layout 1)"},
        {"another program's database", marked("foreign", "PRAGMA application_id = 305419896"),
         "Could not read the Veltrow database {path}: the file belongs to another program "
         "(application id 0x12345678)"},
    };
    // A full history, so that a backup or a trim by a failed import would show.
    const std::filesystem::path backups = data_dir() / backups_directory_name;
    std::filesystem::create_directories(backups);
    // Steps of 86400 seconds put the backups a day apart, so the names built from these times do
    // not collide. The contents are short texts that differ by number, which makes a swapped or
    // rewritten file visible.
    for (std::time_t d = 1; d <= 30; ++d) {
        std::ofstream(backups / backup_file_name(BackupKind::daily, d * 86400)) << "daily " << d;
    }
    for (std::time_t d = 1; d <= 10; ++d) {
        std::ofstream(backups / backup_file_name(BackupKind::import, d * 86400)) << "import " << d;
    }
    const auto history = testing::folder_contents(backups);
    // Reading the ids by SQL looks at the rows directly, beside the comparison through stored(),
    // which goes through the program's own loading.
    const std::string before = query_text(database(), "SELECT group_concat(id) FROM tasks");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A row with no content points at a path that was not written. The others go into a file
        // named after their label.
        const std::filesystem::path file =
            c.content.empty() ? dir_.path() / "absent.json" : write(c.label, c.content);
        std::string expected = c.failure;
        // The path is known only now, so it is filled in here; 6 is the length of "{path}". The
        // rows name it at most once, and one replacement is enough.
        if (const auto at = expected.find("{path}"); at != std::string::npos) {
            expected.replace(at, 6, path_as_utf8(file));
        }
        const Outcome imported = run({"--import", path_as_utf8(file)});
        EXPECT_EQ(imported.status, exit_failure);
        EXPECT_EQ(imported.out, "");
        // Just the beginning of the message is compared, because some rows end where the JSON
        // parser's or SQLite's own words begin.
        const std::string prefix =
            "veltrow: could not import " + path_as_utf8(file) + ": " + expected;
        EXPECT_TRUE(imported.err.starts_with(prefix)) << imported.err;
        EXPECT_EQ(stored(), original);
        EXPECT_EQ(query_text(database(), "SELECT group_concat(id) FROM tasks"), before);
        // Names and bytes must both match, so a backup made before the failure, or an old one
        // trimmed to make room, would show here.
        EXPECT_EQ(testing::folder_contents(backups), history);
    }
}

TEST_F(ExchangeTest, ImportsKeepTheirOwnBackupsAndNeverPushOutTheDailyOnes) {
    seed(testing::sample_workspace());
    const std::filesystem::path backups = data_dir() / backups_directory_name;
    std::filesystem::create_directories(backups);
    for (std::time_t d = 1; d <= 30; ++d) {
        std::ofstream(backups / backup_file_name(BackupKind::daily, d * 86400)) << "daily " << d;
    }
    const auto daily = testing::folder_contents(backups);

    // Day 40 lies after the thirty daily backups, which stop at day 30. Times for the imports
    // therefore do not overlap with theirs.
    constexpr std::time_t first_import = std::time_t{40} * 86400;
    StoreSession session;
    for (int i = 1; i <= 40; ++i) {
        // The session's clock is replaced so that the imports fall one minute apart and their
        // backups get distinct names. All forty fit into 2400 seconds, well within one day. The
        // lambda copies i; a reference would dangle once the round ends.
        session.now = [i] { return first_import + std::time_t{i} * 60; };
        AppData workspace = testing::sample_workspace();
        // The number in the title tells the workspaces apart, which lets the end of the test say
        // exactly which state a backup holds.
        workspace.tasks[0].title = "Import " + std::to_string(i);
        const std::filesystem::path file = write("import.json", encode_app_data(workspace));
        auto imported = import_workspace(lookup(), file, session);
        ASSERT_TRUE(imported) << i << ": " << imported.error();
    }

    auto kept = testing::folder_contents(backups);
    // Daily backups are checked and struck off one by one, so what is left in `kept` is what the
    // imports made. The check for the name comes first because kept[name] would add an empty entry
    // for a missing one.
    for (const auto& [name, bytes] : daily) {
        ASSERT_TRUE(kept.contains(name)) << name;
        EXPECT_EQ(kept[name], bytes) << name;
        kept.erase(name);
    }
    std::vector<std::string> imports;
    imports.reserve(kept.size());
    for (const auto& entry : kept) {
        imports.push_back(entry.first);
    }
    std::vector<std::string> newest;
    // Ten import backups survive out of forty: those of imports 31 to 40. The two lists are
    // compared in order, so the names must also sort by time.
    for (int i = 31; i <= 40; ++i) {
        newest.push_back(backup_file_name(BackupKind::import, first_import + std::time_t{i} * 60));
    }
    EXPECT_EQ(imports, newest);
    // The newest holds what the last import replaced.
    auto replaced = read_database_file(backups / newest.back());
    ASSERT_TRUE(replaced) << replaced.error();
    // A backup is made before the import writes. The one stamped with import 40 therefore holds
    // the workspace that import 39 had left.
    EXPECT_EQ(replaced.value().tasks[0].title, "Import 39");
}

TEST_F(ExchangeTest, AStoreMarkedNewerOrAsAnotherProgramsIsRefusedAndLeftAsItIs) {
    struct Case {
        const char* label;
        const char* marks;
        std::string cause;
    };
    // The second row clears the application id and still expects the layout to be named, so a file
    // without the mark is not simply taken over when its layout is higher. In the last row
    // -559038737 is the signed 32-bit form of 0xdeadbeef, which the message shows unsigned.
    const Case cases[] = {
        {"a newer layout", "PRAGMA user_version = 2",
         "it was written by a newer version of Veltrow (layout 2; this version reads layout 1)"},
        {"a newer layout without our mark", "PRAGMA application_id = 0; PRAGMA user_version = 7",
         "it was written by a newer version of Veltrow (layout 7; this version reads layout 1)"},
        {"another program's file", "PRAGMA application_id = -559038737",
         "the file belongs to another program (application id 0xdeadbeef)"},
    };
    // Both the file to import and the path to export to are good in themselves, so a refusal can
    // come from nothing but the store.
    const std::filesystem::path json = write("in.json", encode_app_data(AppData{}));
    const std::filesystem::path target = dir_.path() / "out.json";
    // What the store holds: the database, and its -wal file when that holds anything. A reader
    // leaves the index file (-shm) and an empty -wal behind.
    const auto held = [&] {
        auto files = testing::folder_contents(data_dir());
        std::erase_if(files, [](const auto& file) {
            return file.first.ends_with("-shm") ||
                   (file.first.ends_with("-wal") && file.second.empty());
        });
        return files;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Starting from a new data directory in each round keeps one row's marks from reaching the
        // next, and seeding would itself be refused on a store still marked.
        std::filesystem::remove_all(data_dir());
        seed(testing::sample_workspace());
        testing::exec_sql(database(), c.marks);
        const auto before = held();
        // The marks must have reached the main file by now. If part of them sat in a -wal, a later
        // reader could move them across and the bytes would differ without anyone having written
        // to the store.
        ASSERT_EQ(before.size(), 1u) << "only the database, with no -wal beside it";
        const std::string refused = "Could not open the Veltrow database: " + c.cause;

        StoreSession window;
        // The sample is offered as the workspace to start with, so a load that ignored the marks
        // would have something to write. The save that follows uses the same session, showing that
        // a failed load does not open a way to write.
        auto loaded = load_stored_workspace(lookup(), testing::sample_workspace(), window);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.kind(), FailureKind::incompatible);
        EXPECT_EQ(loaded.error(), refused);
        auto saved = save_stored_workspace(lookup(), AppData{}, window);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), refused);

        const Outcome imported = run({"--import", path_as_utf8(json)});
        EXPECT_EQ(imported.status, exit_failure);
        EXPECT_EQ(imported.err,
                  "veltrow: could not import " + path_as_utf8(json) + ": " + refused + "\n");
        // Export words its failure differently: it says "read" and names the database path, where
        // loading, saving and importing say "open". The cause after that is the same.
        const Outcome exported = run({"--export", path_as_utf8(target)});
        EXPECT_EQ(exported.status, exit_failure);
        EXPECT_EQ(exported.err, "veltrow: could not export to " + path_as_utf8(target) +
                                    ": Could not read the Veltrow database " +
                                    path_as_utf8(database()) + ": " + c.cause + "\n");
        EXPECT_FALSE(std::filesystem::exists(target));
        EXPECT_EQ(held(), before);
    }
}

TEST_F(ExchangeTest, AStoreIsMarkedAsVeltrowsWithItsLayout) {
    seed(testing::sample_workspace());
    // The values are part of every store on disk: changing them orphans those stores.
    EXPECT_EQ(query_text(database(), "PRAGMA application_id"), "1449948279");
    EXPECT_EQ(query_text(database(), "PRAGMA user_version"), "1");
    // A backup carries the marks along, and importing it is accepted.
    StoreSession session;
    // Importing an empty workspace replaces the sample and so forces a backup of it. The final
    // import of that backup can then be told from doing nothing, since the store is empty in
    // between.
    ASSERT_TRUE(import_into_store(lookup(), AppData{}, session));
    const auto backups = testing::folder_contents(data_dir() / backups_directory_name);
    ASSERT_EQ(backups.size(), 1u);
    const auto backup = data_dir() / backups_directory_name / backups.begin()->first;
    EXPECT_EQ(query_text(backup, "PRAGMA application_id"), "1449948279");
    EXPECT_EQ(query_text(backup, "PRAGMA user_version"), "1");
    const Outcome imported = run({"--import", path_as_utf8(backup)});
    ASSERT_EQ(imported.status, exit_success) << imported.err;
    EXPECT_EQ(stored(), testing::sample_workspace());
}

TEST_F(ExchangeTest, ExportNeverWritesOverVeltrowsOwnFiles) {
    seed(testing::sample_workspace());
    const std::filesystem::path backups = data_dir() / backups_directory_name;
    std::filesystem::create_directories(backups);
    std::ofstream(backups / backup_file_name(BackupKind::daily, 86400)) << "a backup";
    struct Case {
        std::string label;
        std::filesystem::path target;
    };
    // The path through "backups/.." names the database without being spelled like it, so comparing
    // path texts is not enough. The last row names a file that does not exist yet: the folder
    // itself is off limits, not just the backups in it.
    std::vector<Case> cases{
        {"the database", database()},
        {"the database by a winding path", data_dir() / "backups" / ".." / database_file_name},
        {"the -wal file", data_dir() / (std::string(database_file_name) + "-wal")},
        {"the -shm file", data_dir() / (std::string(database_file_name) + "-shm")},
        {"a backup", backups / backup_file_name(BackupKind::daily, 86400)},
        {"a new file in the backups folder", backups / "export.json"},
    };
#ifndef _WIN32
    // Making links needs a privilege on Windows.
    std::filesystem::create_symlink(database(), dir_.path() / "link.sqlite3");
    // A link to the folder is tried as well as one to the file, because the target inside it does
    // not exist and its parent has to be resolved instead.
    std::filesystem::create_directory_symlink(backups, dir_.path() / "linked-backups");
    cases.push_back({"a link to the database", dir_.path() / "link.sqlite3"});
    cases.push_back(
        {"a file in a linked backups folder", dir_.path() / "linked-backups" / "export.json"});
#endif
    // Taken after the links and the table are ready, so that the comparisons in the loop see
    // changes made by the exports alone.
    const auto before = testing::folder_contents(data_dir());
    const auto history = testing::folder_contents(backups);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = path_as_utf8(c.target);
        const Outcome exported = run({"--export", path});
        EXPECT_EQ(exported.status, exit_failure);
        EXPECT_EQ(exported.out, "");
        EXPECT_EQ(exported.err, "veltrow: could not export to " + path +
                                    ": that file belongs to Veltrow's own data; choose another "
                                    "path\n");
        EXPECT_EQ(testing::folder_contents(data_dir()), before);
        EXPECT_EQ(testing::folder_contents(backups), history);
        EXPECT_EQ(stored(), testing::sample_workspace());
    }
    // Beside the data, and with a name like the database's elsewhere, an export goes ahead.
    for (const std::filesystem::path& target :
         {data_dir() / "export.json", dir_.path() / database_file_name}) {
        const Outcome exported = run({"--export", path_as_utf8(target)});
        EXPECT_EQ(exported.status, exit_success) << exported.err;
        // The bytes are checked too, so that a run which reports success without writing the
        // workspace does not pass.
        EXPECT_EQ(testing::file_bytes(target), encode_app_data(testing::sample_workspace()));
    }
}

// Every line the command line prints is one line, with no byte that a terminal acts on and no
// character that reorders what the terminal shows.
bool is_one_plain_line(const std::string& text) {
    // The test for an empty text comes first because back() needs at least one character.
    if (text.empty() || text.back() != '\n') {
        return false;
    }
    // The loop stops before the last byte, the line feed already checked. A line feed further in
    // is 0x0a, below 0x20, so a text of two lines is refused.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Looking at bytes finds 0x9b both alone and as the second byte of c2 9b, the UTF-8 form
        // of the same control character.
        if (byte < 0x20 || byte == 0x7f || byte == 0x9b) {
            return false;
        }
    }
    // These are the same twelve bidirectional controls that the escaping tests expect to see
    // escaped. They take several bytes in UTF-8, so each is searched for as an encoded sequence.
    for (const char32_t reordering : {0x061c, 0x200e, 0x200f, 0x202a, 0x202b, 0x202c, 0x202d,
                                      0x202e, 0x2066, 0x2067, 0x2068, 0x2069}) {
        if (text.find(utf8(reordering)) != std::string::npos) {
            return false;
        }
    }
    return true;
}

TEST_F(ExchangeTest, TextFromAFileCannotDriveTheTerminal) {
    seed(testing::sample_workspace());
    const std::string title = "\x1b]0;pwned\x07\x1b[31m";
    const std::string refused =
        R"({"projects":[{"id":"p","name":"P","description":"","color":"#fff","createdAt":"x"}],)"
        R"("tasks":[{"id":"t","projectId":"p","title":"\u001b]0;pwned\u0007\u001b[31m\nline two",)"
        R"("note":"","dueDate":"","priority":"urgent","completed":false,"createdAt":"x",)"
        R"("completedAt":null}]})";
    const std::filesystem::path file = write("refused.json", refused);
    const Outcome imported = run({"--import", path_as_utf8(file)});
    EXPECT_EQ(imported.status, exit_failure);
    EXPECT_TRUE(is_one_plain_line(imported.err)) << imported.err;
    EXPECT_NE(imported.err.find("Could not save task '\\x1b]0;pwned\\x07\\x1b[31m\\nline two'"),
              std::string::npos)
        << imported.err;

    // Paths the person typed are shown the same way, in failures and in results alike.
    const std::string odd = path_as_utf8(dir_.path()) + "/missing\n\x1b[2Jfile.json";
    for (const char* option : {"--import", "--export"}) {
        const Outcome outcome = run({option, odd});
        SCOPED_TRACE(option);
        // Import fails here because there is no such file, while export may succeed where the file
        // system allows such a name. The line to examine is on standard output or standard error
        // accordingly.
        const std::string& line = outcome.status == exit_success ? outcome.out : outcome.err;
        EXPECT_TRUE(is_one_plain_line(line)) << line;
        EXPECT_NE(line.find("missing\\n\\x1b[2Jfile.json"), std::string::npos) << line;
    }
    // An override in a path would show "exported ... to evil.json" as something else.
    const std::string reversed = path_as_utf8(dir_.path()) + "/evil" + utf8(0x202e) + "nosj.json";
    for (const char* option : {"--export", "--import", "--add"}) {
        const Outcome outcome = run({option, reversed});
        SCOPED_TRACE(option);
        const std::string& line = outcome.status == exit_success ? outcome.out : outcome.err;
        EXPECT_TRUE(is_one_plain_line(line)) << line;
        EXPECT_NE(line.find("evil\\u202enosj.json"), std::string::npos) << line;
    }
}

TEST_F(ExchangeTest, AnExceptionEndsTheActionWithItsReason) {
    // A lookup that throws, rather than returning a failure, stands for an error that the Result
    // type does not carry. The return type is written out because a body that just throws would
    // otherwise be deduced as void.
    const DataDirectoryLookup throwing = []() -> Result<std::filesystem::path> {
        throw std::filesystem::filesystem_error("directory iterator cannot advance",
                                                std::make_error_code(std::errc::io_error));
    };
    const std::string json = path_as_utf8(write("in.json", encode_app_data(AppData{})));
    const std::string target = path_as_utf8(dir_.path() / "out.json");
    // Both actions get a usable path, so the exception is what ends them. The attempt text is the
    // part of the message that differs between the two.
    for (const auto& [action, path, attempt] :
         {std::tuple{Action::export_workspace, target, "could not export to "},
          std::tuple{Action::import_workspace, json, "could not import "}}) {
        CommandLine command;
        command.action = action;
        command.path = path;
        std::ostringstream out, err;
        // Called directly so that the throwing lookup can be passed in. If the exception escaped,
        // this line would end the test; instead it must come back as a status and a line on
        // standard error.
        const int status = run_without_window(command, throwing, "1.2.3", out, err);
        EXPECT_EQ(status, exit_failure);
        EXPECT_EQ(out.str(), "");
        // The comparison stops after the text given to the exception, as the standard library
        // words the rest of what() itself.
        EXPECT_TRUE(err.str().starts_with("veltrow: " + std::string(attempt) + command.path +
                                          ": filesystem error: directory iterator cannot advance"))
            << err.str();
        EXPECT_TRUE(is_one_plain_line(err.str())) << err.str();
    }
}

TEST_F(ExchangeTest, HelpAndVersionNeedNoStore) {
    const Outcome version = run({"--version"});
    EXPECT_EQ(version.status, exit_success);
    EXPECT_EQ(version.out, "Veltrow 1.2.3\n");
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.status, exit_success);
    for (const char* option : {"--export PATH", "--import PATH", "--version", "--help"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    // Neither option may look for the store, so asking for help on a new machine leaves no data
    // directory.
    EXPECT_FALSE(std::filesystem::exists(data_dir()));
}

TEST(CommandLineParsing, TellsWindowRunsFromActionsAndRefusesMisuse) {
    // Kept in a variable of its own because the rows hold string_views: the text has to outlive
    // the table. It joins a right-to-left override with a final byte that is not UTF-8.
    const std::string overridden = "--x" + utf8(0x202e) + "plh-- ,\xff";
    struct Case {
        std::vector<std::string_view> arguments;
        Action action;
        std::string path;
        bool automation;
        std::string failure;  // empty when it parses
    };
    // An option that needs a PATH takes the next argument whatever it looks like, so "--import
    // --help" imports a file named --help, but an empty one counts as missing. An unknown option
    // is refused before or after a valid one, so --version does not hide --bogus. In the rows that
    // fail, the action, path and automation values are fillers that are not compared.
    const std::vector<Case> cases{
        {{}, Action::open_window, "", false, ""},
        {{"--automation"}, Action::open_window, "", true, ""},
        {{"--export", "out.json"}, Action::export_workspace, "out.json", false, ""},
        {{"--export", "-"}, Action::export_workspace, "-", false, ""},
        {{"--import", "--help"}, Action::import_workspace, "--help", false, ""},
        {{"--add", "-x.ics"}, Action::add_tasks, "-x.ics", false, ""},
        {{"--help"}, Action::help, "", false, ""},
        {{"-h"}, Action::help, "", false, ""},
        {{"--version"}, Action::version, "", false, ""},
        {{"--export"},
         Action::open_window,
         "",
         false,
         "veltrow: --export needs a PATH (see veltrow --help)"},
        {{"--import", ""},
         Action::open_window,
         "",
         false,
         "veltrow: --import needs a PATH (see veltrow --help)"},
        {{"--export", "a", "--import", "b"},
         Action::open_window,
         "",
         false,
         "veltrow: --export and --import cannot be combined (see veltrow --help)"},
        {{"--automation", "--version"},
         Action::open_window,
         "",
         false,
         "veltrow: --automation goes with the window only (see veltrow --help)"},
        // Nothing goes on to the window toolkit: its options are refused like any other.
        {{"--unknown"},
         Action::open_window,
         "",
         false,
         "veltrow: unknown option --unknown (see veltrow --help)"},
        {{"--automation", "--gtk-debug=all"},
         Action::open_window,
         "",
         false,
         "veltrow: unknown option --gtk-debug=all (see veltrow --help)"},
        {{"--display", ":1"},
         Action::open_window,
         "",
         false,
         "veltrow: unknown option --display (see veltrow --help)"},
        {{"--export=out.json"},
         Action::open_window,
         "",
         false,
         "veltrow: unknown option --export=out.json (see veltrow --help)"},
        {{"--version", "--bogus"},
         Action::open_window,
         "",
         false,
         "veltrow: unknown option --bogus (see veltrow --help)"},
        {{"--bogus", "--version"},
         Action::open_window,
         "",
         false,
         "veltrow: unknown option --bogus (see veltrow --help)"},
        {{"-"}, Action::open_window, "", false, "veltrow: unknown option - (see veltrow --help)"},
        {{"--"}, Action::open_window, "", false, "veltrow: unknown option -- (see veltrow --help)"},
        {{"tasks.ics"},
         Action::open_window,
         "",
         false,
         "veltrow: unexpected argument tasks.ics (see veltrow --help)"},
        {{"--export", "a.json", "b.json"},
         Action::open_window,
         "",
         false,
         "veltrow: unexpected argument b.json (see veltrow --help)"},
        {{""},
         Action::open_window,
         "",
         false,
         "veltrow: unexpected empty argument (see veltrow --help)"},
        // What is quoted is escaped, so it can neither drive nor reorder the terminal.
        {{"--\x1b]0;title\x07\x1b[2J"},
         Action::open_window,
         "",
         false,
         R"(veltrow: unknown option --\x1b]0;title\x07\x1b[2J (see veltrow --help))"},
        {{"a\nb\rc\xc2\x9b"},
         Action::open_window,
         "",
         false,
         R"(veltrow: unexpected argument a\nb\rc\u009b (see veltrow --help))"},
        {{overridden},
         Action::open_window,
         "",
         false,
         R"(veltrow: unknown option --x\u202eplh-- ,\xff (see veltrow --help))"},
    };
    for (const Case& c : cases) {
        std::string label;
        for (std::string_view argument : c.arguments) {
            // The label is printed when a check fails, and some arguments hold terminal controls,
            // so it is escaped as well.
            label.append(escape_control_characters(argument)).append(" ");
        }
        auto parsed = parse_command_line(c.arguments);
        if (!c.failure.empty()) {
            ASSERT_FALSE(parsed) << label;
            EXPECT_EQ(parsed.error(), c.failure) << label;
            // A refused command line has no value to look at, so the checks below are for the rows
            // that parse.
            continue;
        }
        ASSERT_TRUE(parsed) << label << parsed.error();
        EXPECT_EQ(parsed.value().action, c.action) << label;
        EXPECT_EQ(parsed.value().path, c.path) << label;
        EXPECT_EQ(parsed.value().automation, c.automation) << label;
    }
}

TEST_F(ExchangeTest, AMisusedCommandLineRunsNothingAndTouchesNoStore) {
    const std::string overridden = "--" + utf8(0x202e);
    // Each row begins with an action that would be valid by itself and goes wrong in its last
    // argument. A parser that acted as it read would already have run the export, add or import.
    const std::vector<std::vector<std::string_view>> misuses{
        {"--export", "out.json", "--bogus"},
        {"--add", "tasks.ics", "more.ics"},
        {"--import", "in.json", overridden},
    };
    for (const std::vector<std::string_view>& arguments : misuses) {
        SCOPED_TRACE(escape_control_characters(arguments.back()));
        const Outcome outcome = run(arguments);
        EXPECT_EQ(outcome.status, exit_usage);
        EXPECT_EQ(outcome.out, "");
        // At this point the message has no line feed, as the next check on its ending shows, and
        // is_one_plain_line demands one, so it is added here.
        EXPECT_TRUE(is_one_plain_line(outcome.err + "\n")) << outcome.err;
        EXPECT_TRUE(outcome.err.ends_with(" (see veltrow --help)")) << outcome.err;
    }
    EXPECT_FALSE(std::filesystem::exists(data_dir()));
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "out.json"));
}

}  // namespace
}  // namespace veltrow
