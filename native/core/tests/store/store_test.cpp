/*
 * Runs the workspace store against real SQLite files in a temporary directory and checks what ends
 * up on disk. Tests go in through load_stored_workspace, replace_stored_workspace, edit_store or
 * open_database, then read the file back either through another load or through a raw SQLite
 * connection that bypasses the store's code. State carries over within a test: the first
 * successful load or save marks the store as initialised, and from then on an offered workspace is
 * ignored. Most failure tests therefore store a known workspace first, provoke a refusal, and
 * compare a fresh load with the known one. The expected texts join the store's description of the
 * stage with SQLite's message.
 */
#include "veltrow/store/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <fstream>

#include "test_support.h"

namespace veltrow {
namespace {

using testing::exec_sql;
using testing::project;
using testing::query_text;
using testing::task;

// GoogleTest builds a new fixture object for each test, so no database or session state leaks from
// one test into the next.
class StoreTest : public ::testing::Test {
  protected:
    // Must match the path that testing::lookup_in builds (root, then application_id), because the
    // raw queries have to reach the same file the store opens.
    std::filesystem::path data_dir() const { return dir_.path() / application_id; }
    std::filesystem::path database() const { return data_dir() / database_file_name; }

    // Passes the fixture's one session to the store on repeated loads within a test. The offer
    // matters only while the store has not been initialised.
    Result<AppData> load(const std::optional<AppData>& offer = std::nullopt) {
        return load_stored_workspace(testing::lookup_in(dir_.path()), offer, session_);
    }

    // Opens its own connection and does not touch session_, so a later load has to notice a change
    // made outside its session. An open failure is passed on as the save's failure, which lets
    // tests tell the two stages apart by message.
    Result<void> save(const AppData& workspace) {
        auto connection = open_database(testing::lookup_in(dir_.path()));
        if (!connection) {
            return std::move(connection).failure();
        }
        return replace_stored_workspace(connection.value(), workspace);
    }

    // Uses EXPECT because GoogleTest's ASSERT macros need a function returning void. After a
    // failed load it returns an empty workspace, but the failure is already recorded, so a test
    // that expects an empty workspace cannot pass by accident.
    AppData load_ok(const std::optional<AppData>& offer = std::nullopt) {
        auto loaded = load(offer);
        EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error());
        return loaded ? loaded.value() : AppData{};
    }

    // EXISTS yields one row, "1" or "0". The metadata table must already exist: without it the
    // statement does not compile and query_text throws.
    bool flagged() const {
        return query_text(database(),
                          "SELECT EXISTS(SELECT 1 FROM metadata WHERE key = 'initialized')") == "1";
    }

    // Declared before session_, and members are destroyed in reverse order, so the session is gone
    // before the directory is deleted.
    testing::TempDir dir_;
    StoreSession session_;
};

TEST_F(StoreTest, FirstLoadSeedsFromTheOfferAndKeepsItsOrder) {
    const AppData offer = testing::sample_workspace();
    EXPECT_EQ(load_ok(offer), offer);
    EXPECT_TRUE(std::filesystem::is_regular_file(database()));
    EXPECT_TRUE(flagged());
    // The inner SELECT sorts the rows before group_concat joins them. Positions count from 0 in
    // the order of the offer, so three tasks give 0, 1 and 2.
    EXPECT_EQ(query_text(database(),
                         "SELECT group_concat(id || ':' || position, ',') FROM "
                         "(SELECT * FROM tasks ORDER BY position)"),
              "t-1:0,t-2:1,t-3:2");
    EXPECT_EQ(query_text(database(),
                         "SELECT group_concat(id || ':' || position, ',') FROM "
                         "(SELECT * FROM projects ORDER BY position)"),
              "p-home:0,p-work:1");
    EXPECT_EQ(query_text(database(), "SELECT completed FROM tasks WHERE id = 't-2'"), "1");
    // query_text returns an empty string both for NULL and for empty text. quote() turns NULL into
    // the word NULL, which proves that an unfinished task has no completion time rather than an
    // empty one.
    EXPECT_EQ(query_text(database(), "SELECT quote(completed_at) FROM tasks WHERE id = 't-1'"),
              "NULL");
    // WAL mode is recorded in the database file itself, so this separate connection sees the mode
    // the store chose.
    EXPECT_EQ(query_text(database(), "PRAGMA journal_mode"), "wal");
}

TEST_F(StoreTest, FirstLoadWithoutOfferOnlySetsTheFlag) {
    // Loading without an offer is enough to initialise the store, which is why the non-empty offer
    // further down has no effect.
    EXPECT_EQ(load_ok(), AppData{});
    EXPECT_TRUE(flagged());
    // Once initialised, a store is never seeded again, even when it is empty.
    EXPECT_EQ(load_ok(testing::sample_workspace()), AppData{});
    EXPECT_EQ(query_text(database(), "SELECT count(*) FROM tasks"), "0");
}

TEST_F(StoreTest, LoadOfAnInitialisedStoreIgnoresTheOffer) {
    const AppData first = testing::sample_workspace();
    load_ok(first);
    AppData other;
    // Differs from the first offer in its projects and has no tasks, so either replacing or
    // merging the stored data would break the comparison below.
    other.projects = {project("p-x", "Other")};
    EXPECT_EQ(load_ok(other), first);
}

// A save has to set the flag as well. Otherwise the next load would treat the store as new and
// seed the sample over the saved project.
TEST_F(StoreTest, SaveBeforeAnyLoadInitialisesTheStore) {
    AppData saved;
    saved.projects = {project("p-1", "Only")};
    ASSERT_TRUE(save(saved));
    EXPECT_TRUE(flagged());
    EXPECT_EQ(load_ok(testing::sample_workspace()), saved);
}

TEST_F(StoreTest, LoadKeepsTheLastSavedOrderOfInterleavedTasks) {
    AppData workspace = testing::sample_workspace();
    load_ok(workspace);
    std::swap(workspace.projects[0], workspace.projects[1]);
    // The new task starts in fourth place. The two swaps then turn t-1, t-2, t-3, t-4 into t-4,
    // t-2, t-3, t-1 and finally t-4, t-3, t-2, t-1. Their projects alternate between home and
    // work, so a load that sorted by id or grouped by project would give a different order.
    workspace.tasks.push_back(task("t-4", "p-home", "Water plants"));
    std::swap(workspace.tasks[0], workspace.tasks[3]);
    std::swap(workspace.tasks[1], workspace.tasks[2]);
    ASSERT_TRUE(save(workspace));
    EXPECT_EQ(load_ok(), workspace);
}

TEST_F(StoreTest, EmptyWorkspaceSavedOverAFullOneEmptiesBothTables) {
    load_ok(testing::sample_workspace());
    ASSERT_TRUE(save(AppData{}));
    EXPECT_EQ(load_ok(), AppData{});
    EXPECT_TRUE(flagged());
}

TEST_F(StoreTest, OpenCreatesTheSchemaWithTheStoredColumnOrder) {
    // The schema appears on opening alone; no load or save has run at this point.
    ASSERT_TRUE(open_database(testing::lookup_in(dir_.path())));
    struct Case {
        const char* table;
        const char* columns;
    };
    const Case cases[] = {
        {"metadata", "key,value"},
        {"projects", "id,name,description,color,created_at,position"},
        {"tasks",
         "id,project_id,title,note,due_date,priority,completed,created_at,completed_at,position"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(query_text(database(), std::string("SELECT group_concat(name, ',') FROM "
                                                     "pragma_table_info('") +
                                             c.table + "')"),
                  c.columns);
    }
    // SQLite also creates indexes of its own for primary keys and unique constraints. Those have
    // NULL in the sql column, so the filter leaves just the index declared explicitly.
    EXPECT_EQ(query_text(database(),
                         "SELECT name FROM sqlite_master WHERE type = 'index' AND "
                         "tbl_name = 'tasks' AND sql IS NOT NULL"),
              "tasks_project_id");
}

// Every refused save names the record and carries SQLite's own message, and leaves the
// previously stored workspace exactly as it was.
TEST_F(StoreTest, RefusedSaveLeavesTheStoredWorkspaceUnchanged) {
    struct Case {
        const char* label;
        AppData workspace;
        std::string error;
    };
    // Each bad workspace is the sample with one defect, so the record named in the error is known:
    // tasks[2] is 'Call Ana' and tasks[1] is 'Buy milk'. The duplicates are appended, so the
    // earlier row with that id goes in first and the appended one is refused.
    AppData unknown_project = testing::sample_workspace();
    unknown_project.tasks[2].project_id = "p-gone";
    AppData duplicate_project = testing::sample_workspace();
    duplicate_project.projects.push_back(project("p-home", "Second home"));
    AppData duplicate_task = testing::sample_workspace();
    duplicate_task.tasks.push_back(task("t-1", "p-home", "Again"));
    AppData bad_priority = testing::sample_workspace();
    bad_priority.tasks[1].priority = "urgent";
    const Case cases[] = {
        {"task of an unknown project", unknown_project,
         "Could not save task 'Call Ana': FOREIGN KEY constraint failed"},
        {"duplicated project id", duplicate_project,
         "Could not save project 'Second home': UNIQUE constraint failed: projects.id"},
        {"duplicated task id", duplicate_task,
         "Could not save task 'Again': UNIQUE constraint failed: tasks.id"},
        {"unknown priority", bad_priority,
         "Could not save task 'Buy milk': CHECK constraint failed: priority IN ('low', 'medium', "
         "'high')"},
    };
    // Shares no id with the sample. If a refused save left some of its rows behind, or had already
    // removed the old ones, the reload would differ from this workspace.
    AppData stored;
    stored.projects = {project("p-kept", "Kept")};
    stored.tasks = {task("t-kept", "p-kept", "Still here")};
    load_ok(stored);
    for (const Case& c : cases) {
        auto saved = save(c.workspace);
        ASSERT_FALSE(saved) << c.label;
        EXPECT_EQ(saved.error(), c.error) << c.label;
        // Reloading inside the loop shows that one refusal does not affect the next case, since
        // they all work on the same store.
        EXPECT_EQ(load_ok(), stored) << c.label;
    }
    // The next good save replaces the workspace entirely.
    ASSERT_TRUE(save(testing::sample_workspace()));
    EXPECT_EQ(load_ok(), testing::sample_workspace());
}

TEST_F(StoreTest, SeedingThatFailsLeavesTheStoreUninitialised) {
    AppData offer = testing::sample_workspace();
    offer.tasks[0].project_id = "nowhere";
    auto loaded = load(offer);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.kind(), FailureKind::invalid_input);
    EXPECT_EQ(loaded.error(), "Could not save task 'Write report': FOREIGN KEY constraint failed");
    // The metadata table is there, or this query would throw, but the flag is not. The flag must
    // be undone together with the rows, or the later valid offer would be ignored.
    EXPECT_FALSE(flagged());
    // A later, valid offer still seeds.
    EXPECT_EQ(load_ok(testing::sample_workspace()), testing::sample_workspace());
}

TEST_F(StoreTest, WriterWaitsForTheLockThenFailsAsBusy) {
    load_ok(testing::sample_workspace());
    // A second connection plays the part of another program using the same database.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path_as_utf8(database()).c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once, without waiting for a first write, so the save
    // below is certain to find it held.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    // A steady clock is unaffected by changes to the system time. Only a lower bound is checked,
    // so a slow machine cannot fail the test.
    const auto started = std::chrono::steady_clock::now();
    auto saved = save(AppData{});
    const auto waited = std::chrono::steady_clock::now() - started;
    // The lock is released and the connection closed before the assertions, because a failing
    // ASSERT leaves the test at once and would skip this clean-up.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.kind(), FailureKind::busy);
    EXPECT_EQ(saved.error(), "Could not replace existing Veltrow data: database is locked");
    // The busy timeout, not an immediate failure: the writer waited for the lock.
    EXPECT_GE(waited, std::chrono::milliseconds(4500));
    EXPECT_EQ(load_ok(), testing::sample_workspace());
}

TEST_F(StoreTest, OpenFailuresSayWhatWasAttempted) {
    const auto lookup = testing::lookup_in(dir_.path());
    {
        // The lookup itself fails, so there is no path to open. Its text has to follow the store's
        // own description of the stage.
        auto failing = []() -> Result<std::filesystem::path> { return Failure{"unknown path"}; };
        auto opened = open_database(failing);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), "Could not find the application data directory: unknown path");
    }
    {
        // A regular file where the data directory's parent should be. The system's own words
        // differ between platforms and runtimes ("Not a directory" here on Linux): the text is
        // ours, then the system's message.
        std::ofstream(dir_.path() / "blocked") << "x";
        // The lookup yields a path below the regular file "blocked", so no directory can be
        // created there.
        auto opened = open_database(testing::lookup_in(dir_.path() / "blocked"));
        ASSERT_FALSE(opened);
        const std::string attempt = "Could not create the application data directory: ";
        // Compares just the leading part; the next check requires that some system text follows
        // it.
        EXPECT_EQ(opened.error().substr(0, attempt.size()), attempt);
        EXPECT_GT(opened.error().size(), attempt.size()) << opened.error();
    }
    {
        // A directory where the database file should be.
        std::filesystem::create_directories(database());
        auto opened = open_database(lookup);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(),
                  "Could not open the Veltrow database: unable to open database file");
        // Removes the empty directory so that a regular file can take the same name in the next
        // block. The data directory stays.
        std::filesystem::remove(database());
    }
    {
        // SQLite does not read the file's header while opening it, so a file full of 'G' opens
        // without complaint. The error comes from the first statement that needs the contents,
        // hence "prepare" where the directory above gave "open".
        std::ofstream(database(), std::ios::binary) << std::string(8192, 'G');
        auto opened = open_database(lookup);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), "Could not prepare the Veltrow database: file is not a database");
        // A load reports the same text as a plain open, so callers see one message for this damage
        // whichever way they come in.
        auto loaded = load(testing::sample_workspace());
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), opened.error());
    }
}

// Stores damaged or shaped by another program fail at the stage that meets the damage.
TEST_F(StoreTest, LoadFailuresNameTheirStage) {
    // The tables in setup_sql exist before the store opens the file and keep their shape, so each
    // defect survives until the stage that trips over it.
    struct Case {
        const char* label;
        const char* setup_sql;
        std::string error;
    };
    // The cases follow the stages of a load: inspecting the flag, setting it, reading rows,
    // decoding values. The third case has no flag and no offer, so the store writes the flag and
    // no projects, then fails on the read. In the last case SQLite keeps a blob as a blob even in
    // a TEXT column. Title is index 2 because columns count from 0, and the one bad row fails the
    // whole load although 't1' is fine.
    const Case cases[] = {
        {"metadata without a key column", "CREATE TABLE metadata (k TEXT);",
         "Could not inspect the Veltrow database: no such column: key"},
        {"flag refused by a trigger",
         "CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
         "CREATE TRIGGER frozen BEFORE INSERT ON metadata BEGIN SELECT RAISE(ABORT, 'frozen'); "
         "END;",
         "Could not initialize the Veltrow database: frozen"},
        {"projects without a colour column",
         "CREATE TABLE projects (id TEXT PRIMARY KEY, name TEXT, description TEXT, created_at "
         "TEXT, position INTEGER);",
         "Could not read projects: no such column: color"},
        {"a task title stored as a blob",
         "CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
         "INSERT INTO metadata VALUES ('initialized', '1');"
         "CREATE TABLE projects (id TEXT PRIMARY KEY, name TEXT NOT NULL, description TEXT NOT "
         "NULL DEFAULT '', color TEXT NOT NULL, created_at TEXT NOT NULL, position INTEGER NOT "
         "NULL);"
         "INSERT INTO projects VALUES ('p', 'P', '', '#fff', 'c', 0);"
         "CREATE TABLE tasks (id TEXT PRIMARY KEY, project_id TEXT NOT NULL, title TEXT NOT NULL, "
         "note TEXT NOT NULL, due_date TEXT NOT NULL, priority TEXT NOT NULL, completed INTEGER "
         "NOT NULL, created_at TEXT NOT NULL, completed_at TEXT, position INTEGER NOT NULL);"
         "INSERT INTO tasks VALUES ('t1', 'p', 'Fine', '', '', 'low', 0, 'c', NULL, 0);"
         "INSERT INTO tasks VALUES ('t2', 'p', x'00ff', '', '', 'low', 0, 'c', NULL, 1);",
         "Could not decode tasks: Invalid column type Blob at index: 2, name: title"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(data_dir());
        // SQLite creates a missing database file but not a missing directory, so the directory has
        // to exist before exec_sql.
        std::filesystem::create_directories(data_dir());
        exec_sql(database(), c.setup_sql);
        auto loaded = load();
        ASSERT_FALSE(loaded) << c.label;
        EXPECT_EQ(loaded.error(), c.error) << c.label;
    }
}

TEST_F(StoreTest, ReplaceFailuresRollBack) {
    load_ok(testing::sample_workspace());
    struct Case {
        const char* label;
        const char* trigger_sql;
        std::string error;
    };
    // RAISE(ABORT) makes its text the SQLite error message, which is how the expected strings end.
    // The sample has three tasks, so the delete trigger does fire. The metadata trigger fires on
    // the attempted insert, although the flag is already stored.
    const Case cases[] = {
        {"deleting refused",
         "CREATE TRIGGER t BEFORE DELETE ON tasks BEGIN SELECT RAISE(ABORT, 'no deletes'); END;",
         "Could not replace existing Veltrow data: no deletes"},
        {"flag refused",
         "CREATE TRIGGER t BEFORE INSERT ON metadata BEGIN SELECT RAISE(ABORT, 'no flag'); END;",
         "Could not mark the database as initialized: no flag"},
    };
    for (const Case& c : cases) {
        exec_sql(database(), c.trigger_sql);
        auto saved = save(AppData{});
        // Dropped before the assertions and before the next case, which creates another trigger
        // under the same name.
        exec_sql(database(), "DROP TRIGGER t;");
        ASSERT_FALSE(saved) << c.label;
        EXPECT_EQ(saved.error(), c.error) << c.label;
        // The attempted save was an empty workspace, so a missing rollback would show up as lost
        // rows. The next case also relies on the sample still being there.
        EXPECT_EQ(load_ok(), testing::sample_workspace()) << c.label;
    }
}

}  // namespace
}  // namespace veltrow

namespace veltrow {
namespace {

// An edit writes only the rows it changed when it can, and the whole workspace otherwise; either
// way the store holds exactly the edited workspace, in order, under its own fingerprint, and a
// refused edit leaves every byte as it was.
TEST_F(StoreTest, AnEditStoresExactlyWhatItChangedOrNothingAtAll) {
    using Edit = std::function<void(AppData&)>;
    struct Case {
        const char* label;
        Edit edit;
        std::string failure;  // empty when the edit is stored
    };
    // Captured by reference in several of the lambdas below, so it has to outlive the case list.
    // Cases that need a variant change a copy.
    const Task in_front = task("t-new", "p-home", "Fresh");
    const std::vector<Case> cases = {
        {"a task changed in place", [](AppData& w) { w.tasks[1].title = "Buy oat milk"; }, ""},
        {"two tasks changed in place",
         [](AppData& w) {
             w.tasks[0].completed = true;
             w.tasks[0].completed_at = "2026-12-18T12:00:00.000Z";
             w.tasks[2].project_id = "p-home";
         },
         ""},
        {"a task in front", [&](AppData& w) { w.tasks.insert(w.tasks.begin(), in_front); }, ""},
        {"a task in front and one changed",
         [&](AppData& w) {
             // Changed before the insert, while index 2 still means t-3. After the insert, the
             // same index would be t-2.
             w.tasks[2].note = "changed";
             w.tasks.insert(w.tasks.begin(), in_front);
         },
         ""},
        {"tasks reordered", [](AppData& w) { std::swap(w.tasks[0], w.tasks[2]); }, ""},
        {"a task at the end", [&](AppData& w) { w.tasks.push_back(in_front); }, ""},
        {"a task removed", [](AppData& w) { w.tasks.erase(w.tasks.begin() + 1); }, ""},
        {"a project renamed", [](AppData& w) { w.projects[0].name = "House"; }, ""},
        {"a priority the store refuses, in place",
         [](AppData& w) { w.tasks[1].priority = "urgent"; },
         "Could not save task 'Buy milk': CHECK constraint failed: priority IN ('low', 'medium', "
         "'high')"},
        {"a task in front of a project that is not there",
         [&](AppData& w) {
             Task orphan = in_front;
             orphan.project_id = "p-gone";
             w.tasks.insert(w.tasks.begin(), orphan);
         },
         "Could not save task 'Fresh': FOREIGN KEY constraint failed"},
        {"a task in front with an id already stored",
         [&](AppData& w) {
             Task twin = in_front;
             twin.id = "t-3";
             w.tasks.insert(w.tasks.begin(), twin);
         },
         "Could not save task 'Fresh': UNIQUE constraint failed: tasks.id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Starts each case from a newly seeded store, so edits do not build up from case to case.
        std::filesystem::remove_all(data_dir());
        load_ok(testing::sample_workspace());
        const std::string before = testing::file_bytes(database());
        // The same edit is applied to a plain copy in memory, which gives the expected result
        // without going through the store. This requires edits that depend on nothing but the
        // workspace they receive.
        AppData expected = testing::sample_workspace();
        c.edit(expected);
        // A new session for each case, so the edit cannot lean on what the loads through session_
        // have left there.
        StoreSession edits;
        auto edited = edit_store(
            testing::lookup_in(dir_.path()),
            [&](AppData& workspace) -> Result<bool> {
                c.edit(workspace);
                return true;
            },
            edits);
        if (!c.failure.empty()) {
            ASSERT_FALSE(edited);
            EXPECT_EQ(edited.error(), c.failure);
            EXPECT_EQ(testing::file_bytes(database()), before);
            continue;
        }
        ASSERT_TRUE(edited) << edited.error();
        EXPECT_EQ(load_ok(), expected);
        // Positions must run from 0 without gaps after the edit, whichever way it was written.
        // With a task in front, the new one gets 0 and the old three move to 1, 2 and 3; removing
        // the middle task must close the gap and leave 0 and 1.
        EXPECT_EQ(query_text(database(),
                             "SELECT group_concat(position, ',') FROM (SELECT position "
                             "FROM tasks ORDER BY position)"),
                  expected.tasks.size() == 4   ? "0,1,2,3"
                  : expected.tasks.size() == 3 ? "0,1,2"
                                               : "0,1");
        // A partial write must still record the fingerprint of the whole workspace, so the stored
        // value is compared with one computed afresh from the expected data.
        auto recorded = read_recorded_fingerprint(testing::lookup_in(dir_.path()));
        ASSERT_TRUE(recorded);
        EXPECT_EQ(recorded.value(), fingerprint_of(expected));
    }
}

}  // namespace
}  // namespace veltrow
