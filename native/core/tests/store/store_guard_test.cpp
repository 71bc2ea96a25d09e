// Saves that must not overwrite newer work, loads that read one snapshot, and daily backups.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "store/store_internal.h"
#include "test_support.h"
#include "veltrow/store/backup.h"
#include "veltrow/store/store.h"

namespace veltrow {
namespace {

using testing::query_text;

constexpr std::time_t day = std::time_t{24} * 60 * 60;
// 2026-03-10 12:00 UTC: midday in every time zone the tests run in, so "the same day" holds.
constexpr std::time_t monday_noon = 1773144000;

AppData with_extra_task(AppData workspace, const std::string& title) {
    workspace.tasks.push_back(testing::task("t-" + title, "p-home", title));
    return workspace;
}

class StoreGuardTest : public ::testing::Test {
  protected:
    // A process of its own: each window keeps its own session, with a clock the test sets.
    StoreSession window() {
        StoreSession session;
        session.now = [this] { return now_; };
        session.report = [this](const std::string& line) { reports_.push_back(line); };
        session.backup_failed = [this](const std::string& cause) { causes_.push_back(cause); };
        return session;
    }

    DataDirectoryLookup lookup() const { return testing::lookup_in(dir_.path()); }
    std::filesystem::path database() const {
        return dir_.path() / application_id / database_file_name;
    }
    std::filesystem::path backups() const {
        return dir_.path() / application_id / backups_directory_name;
    }

    // Daily backups of the `count` days before the test's Monday, each holding a few bytes.
    void add_old_daily_backups(std::time_t count) const {
        std::filesystem::create_directories(backups());
        for (std::time_t d = 1; d <= count; ++d) {
            std::ofstream(backups() / backup_file_name(BackupKind::daily, monday_noon - d * day))
                << "old";
        }
    }

    AppData load(StoreSession& session, const std::optional<AppData>& offer = std::nullopt) {
        auto loaded = load_stored_workspace(lookup(), offer, session);
        EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error());
        return loaded ? loaded.value() : AppData{};
    }

    Result<void> save(StoreSession& session, const AppData& workspace) {
        return save_stored_workspace(lookup(), workspace, session);
    }

    AppData stored() {
        StoreSession reader;
        return load(reader);
    }

    // Counts every row written to the tasks table from now on, with triggers of the test's own.
    void count_task_writes() const {
        testing::exec_sql(database(),
                          "CREATE TABLE counts (kind TEXT PRIMARY KEY, n INTEGER NOT NULL);"
                          "INSERT INTO counts VALUES ('insert', 0), ('update', 0), ('delete', 0);"
                          "CREATE TRIGGER count_insert AFTER INSERT ON tasks BEGIN "
                          "UPDATE counts SET n = n + 1 WHERE kind = 'insert'; END;"
                          "CREATE TRIGGER count_update AFTER UPDATE ON tasks BEGIN "
                          "UPDATE counts SET n = n + 1 WHERE kind = 'update'; END;"
                          "CREATE TRIGGER count_delete AFTER DELETE ON tasks BEGIN "
                          "UPDATE counts SET n = n + 1 WHERE kind = 'delete'; END;");
    }

    // The rows counted since count_task_writes: "{inserted} {updated} {deleted}".
    std::string task_writes() const {
        return testing::query_text(database(),
                                   "SELECT group_concat(n, ' ') FROM (SELECT n FROM counts ORDER "
                                   "BY kind = 'delete', kind = 'update')");
    }

    std::vector<std::string> backup_names() const {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(backups(), error)) {
            names.push_back(path_as_utf8(entry.path().filename()));
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    testing::TempDir dir_;
    std::time_t now_ = monday_noon;
    std::vector<std::string> reports_;
    std::vector<std::string> causes_;
};

TEST_F(StoreGuardTest, AWindowThatLoadedEarlierMergesWithWhatAnotherWindowSaved) {
    StoreSession first = window(), second = window();
    int merges = 0;
    first.merged = [&] { ++merges; };
    const AppData seed = load(first, testing::sample_workspace());
    ASSERT_TRUE(save(first, seed));  // every window saves right after its load
    load(second);
    const AppData newer = with_extra_task(seed, "Added in the second window");
    ASSERT_TRUE(save(second, newer));

    AppData ticked = seed;
    ticked.tasks[0].completed = true;
    ASSERT_TRUE(save(first, ticked));
    AppData both = newer;
    both.tasks[0].completed = true;
    EXPECT_EQ(stored(), both);
    EXPECT_EQ(merges, 1);
    // The window now holds the merged workspace: its next save is an ordinary one.
    both.tasks[1].title = "Renamed in the first window";
    ASSERT_TRUE(save(first, both));
    EXPECT_EQ(stored(), both);
    EXPECT_EQ(merges, 1);
}

// A window that never had the workspace it shows (a start screen drawn before the store
// answered) has nothing to merge against: its save is refused as stale and changes nothing.
TEST_F(StoreGuardTest, AWindowWithoutItsBaseIsRefusedAsStale) {
    StoreSession first = window(), second = window();
    const AppData seed = load(first, testing::sample_workspace());
    first.base.reset();
    load(second);
    const AppData newer = with_extra_task(seed, "Added in the second window");
    ASSERT_TRUE(save(second, newer));
    auto refused = save(first, with_extra_task(seed, "Added in the first window"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.kind(), FailureKind::stale);
    EXPECT_EQ(refused.error(), stale_workspace_text);
    EXPECT_EQ(stored(), newer);
}

// Whether the store changed since a window loaded or saved: its own saves never count, every
// other writer does.
TEST_F(StoreGuardTest, AWindowTellsWhetherTheStoreChangedSinceItLastLoadedOrSaved) {
    StoreSession first = window(), second = window();
    auto changed = [&](const StoreSession& session) {
        auto answer = store_changed_since_seen(lookup(), session);
        EXPECT_TRUE(answer) << (answer ? "" : answer.error());
        return answer && answer.value();
    };
    EXPECT_FALSE(changed(first)) << "no store and nothing seen yet";
    const AppData seed = load(first, testing::sample_workspace());
    EXPECT_FALSE(changed(first));
    ASSERT_TRUE(save(first, with_extra_task(seed, "own save")));
    EXPECT_FALSE(changed(first)) << "a window's own save";
    load(second);
    ASSERT_TRUE(save(second, with_extra_task(seed, "other window")));
    EXPECT_TRUE(changed(first)) << "another window's save";
    load(first);
    EXPECT_FALSE(changed(first)) << "loaded again";
    testing::exec_sql(database(), "UPDATE tasks SET title = 'Shell' WHERE id = 't-1'");
    EXPECT_TRUE(changed(first)) << "another program's write, which records no fingerprint";
}

TEST_F(StoreGuardTest, SavingTheSameWorkspaceAgainMakesNoOtherWindowStale) {
    StoreSession first = window(), second = window();
    const AppData seed = load(first, testing::sample_workspace());
    load(second);
    ASSERT_TRUE(save(second, seed));  // only the save that follows the load
    ASSERT_TRUE(save(first, seed));
    const AppData changed = with_extra_task(seed, "Changed in the first window");
    ASSERT_TRUE(save(first, changed));
    EXPECT_EQ(stored(), changed);
}

TEST_F(StoreGuardTest, AWindowThatSavedLastMayGoOnSaving) {
    StoreSession first = window();
    AppData workspace = load(first, testing::sample_workspace());
    for (int i = 0; i < 3; ++i) {
        workspace = with_extra_task(workspace, "step " + std::to_string(i));
        ASSERT_TRUE(save(first, workspace));
    }
    EXPECT_EQ(stored(), workspace);
}

TEST_F(StoreGuardTest, ASaveBeforeAnyLoadReplacesAsBefore) {
    StoreSession fresh = window();
    ASSERT_TRUE(save(fresh, testing::sample_workspace()));
    StoreSession other = window();
    ASSERT_TRUE(save(other, with_extra_task(testing::sample_workspace(), "x")));
    EXPECT_EQ(stored(), with_extra_task(testing::sample_workspace(), "x"));
}

TEST_F(StoreGuardTest, AChangeByAWriterThatRecordsNoFingerprintIsStillNoticed) {
    StoreSession first = window();
    load(first, testing::sample_workspace());
    // What an older build does: replace rows and leave no fingerprint behind.
    testing::exec_sql(database(),
                      "DELETE FROM metadata WHERE key = 'fingerprint'; "
                      "UPDATE tasks SET title = 'Edited elsewhere' WHERE id = 't-1';");
    // The window changed nothing of that task: the merge keeps the edit.
    ASSERT_TRUE(save(first, with_extra_task(testing::sample_workspace(), "window")));
    EXPECT_EQ(query_text(database(), "SELECT title FROM tasks WHERE id = 't-1'"),
              "Edited elsewhere");
    EXPECT_EQ(query_text(database(), "SELECT count(*) FROM tasks WHERE id = 't-window'"), "1");
}

// What the sqlite3 shell or another tool does: change rows and nothing else. The window notices,
// and its next save keeps the change.
TEST_F(StoreGuardTest, AChangeByAnyOtherWriterIsNoticedAndKeptByTheWindowsNextSave) {
    struct Case {
        const char* label;
        const char* change;
        const char* survives;  // a query that gives "1" while the change is in place
    };
    const Case cases[] = {
        {"task retitled", "UPDATE tasks SET title = 'Edited in the shell' WHERE id = 't-1'",
         "SELECT title = 'Edited in the shell' FROM tasks WHERE id = 't-1'"},
        {"task added",
         "INSERT INTO tasks (id, project_id, title, priority, completed, created_at, position) "
         "VALUES ('t-shell', 'p-home', 'Added in the shell', 'low', 0, 'x', 9)",
         "SELECT count(*) FROM tasks WHERE id = 't-shell'"},
        {"task deleted", "DELETE FROM tasks WHERE id = 't-2'",
         "SELECT count(*) = 0 FROM tasks WHERE id = 't-2'"},
        {"project renamed", "UPDATE projects SET name = 'Renamed' WHERE id = 'p-work'",
         "SELECT name = 'Renamed' FROM projects WHERE id = 'p-work'"},
        {"project added",
         "INSERT INTO projects (id, name, color, created_at, position) "
         "VALUES ('p-shell', 'Shell', '#000', 'x', 5)",
         "SELECT count(*) FROM projects WHERE id = 'p-shell'"},
        {"project deleted with its tasks", "DELETE FROM projects WHERE id = 'p-home'",
         "SELECT count(*) = 0 FROM tasks WHERE id = 't-2'"},
        {"a change put back by hand",
         "UPDATE tasks SET title = 'Changed' WHERE id = 't-1'; "
         "UPDATE tasks SET title = 'Changed again' WHERE id = 't-1'",
         "SELECT title = 'Changed again' FROM tasks WHERE id = 't-1'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove_all(dir_.path() / application_id);
        StoreSession window = this->window();
        const AppData seed = load(window, testing::sample_workspace());
        ASSERT_TRUE(save(window, seed));
        testing::exec_sql(database(), std::string("PRAGMA foreign_keys = ON; ") + c.change);
        auto noticed = store_changed_since_seen(lookup(), window);
        ASSERT_TRUE(noticed) << noticed.error();
        EXPECT_TRUE(noticed.value());
        bool merged = false;
        window.merged = [&] { merged = true; };
        auto saved = save(window, with_extra_task(seed, "ticked in the window"));
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_TRUE(merged);
        EXPECT_EQ(query_text(database(), c.survives), "1");
        EXPECT_EQ(query_text(database(),
                             "SELECT count(*) FROM tasks WHERE id = 't-ticked in the window'"),
                  "1");
        // A window that loads after the change sees it and may save.
        StoreSession later = this->window();
        AppData current = load(later);
        current.projects.push_back(testing::project("p-later", "After the change"));
        ASSERT_TRUE(save(later, current));
    }
}

TEST_F(StoreGuardTest, AStoreFromBeforeTheTriggersGainsThemWhenOpened) {
    // A store as earlier builds left it: the tables, a recorded fingerprint, no triggers and no
    // marks.
    std::filesystem::create_directories(dir_.path() / application_id);
    {
        StoreSession writer = window();
        load(writer, testing::sample_workspace());
    }
    testing::exec_sql(database(),
                      "DROP TRIGGER projects_insert_forgets_fingerprint; "
                      "DROP TRIGGER projects_update_forgets_fingerprint; "
                      "DROP TRIGGER projects_delete_forgets_fingerprint; "
                      "DROP TRIGGER tasks_insert_forgets_fingerprint; "
                      "DROP TRIGGER tasks_update_forgets_fingerprint; "
                      "DROP TRIGGER tasks_delete_forgets_fingerprint; "
                      "PRAGMA application_id = 0; PRAGMA user_version = 0;");
    ASSERT_EQ(query_text(database(), "SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"),
              "0");

    StoreSession window = this->window();
    const AppData seed = load(window);
    EXPECT_EQ(seed, testing::sample_workspace());
    EXPECT_EQ(query_text(database(), "SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"),
              "6");
    EXPECT_EQ(query_text(database(), "PRAGMA user_version"), "1");
    EXPECT_EQ(query_text(database(), "PRAGMA application_id"),
              std::to_string(store_application_id));
    // The save records its fingerprint after its rows, so its own inserts do not erase it.
    ASSERT_TRUE(save(window, with_extra_task(seed, "saved")));
    EXPECT_EQ(query_text(database(),
                         "SELECT length(value) FROM metadata WHERE key = "
                         "'fingerprint'"),
              "16");

    testing::exec_sql(database(),
                      "UPDATE tasks SET title = 'Edited in the shell' WHERE id = 't-3'");
    ASSERT_TRUE(save(window, with_extra_task(seed, "late")));
    EXPECT_EQ(query_text(database(), "SELECT title FROM tasks WHERE id = 't-3'"),
              "Edited in the shell");
    EXPECT_EQ(query_text(database(), "SELECT group_concat(id) FROM tasks WHERE id LIKE 't-%a%'"),
              "t-late");
}

TEST_F(StoreGuardTest, ABackupWaitsForALockHeldAWhile) {
    StoreSession session = window();
    load(session, testing::sample_workspace());
    // Another connection holds the database in exclusive locking mode, which shuts every other
    // reader out until it lets go.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path_as_utf8(database()).c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other,
                           "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; "
                           "UPDATE metadata SET value = value WHERE key = 'initialized'; COMMIT;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sqlite3_close(other);
    });
    auto copied = back_up_database(database(), backups(), BackupKind::import, monday_noon);
    release.join();
    ASSERT_TRUE(copied) << copied.error();
    auto backed_up = read_database_file(copied.value());
    ASSERT_TRUE(backed_up) << backed_up.error();
    EXPECT_EQ(backed_up.value(), testing::sample_workspace());
}

TEST_F(StoreGuardTest, TheCheckWaitsForAWriterThatHoldsTheLock) {
    StoreSession first = window();
    const AppData seed = load(first, testing::sample_workspace());

    // Another process is in the middle of its save when this window's save starts; the check
    // must see that save's outcome, not the state before it.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path_as_utf8(database()).c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other,
                           "BEGIN IMMEDIATE; UPDATE tasks SET title = 'Other window' WHERE id = "
                           "'t-2'; DELETE FROM metadata WHERE key = 'fingerprint';",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    std::atomic<bool> finished = false;
    Result<void> outcome;
    std::thread saver([&] {
        outcome = save(first, with_extra_task(seed, "late"));
        finished = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(finished) << "the save did not wait for the write lock";
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    saver.join();
    sqlite3_close(other);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(query_text(database(), "SELECT title FROM tasks WHERE id = 't-2'"), "Other window");
    EXPECT_EQ(query_text(database(), "SELECT count(*) FROM tasks WHERE id = 't-late'"), "1");
}

TEST_F(StoreGuardTest, ALoadNeverMixesTwoGenerations) {
    StoreSession reader = window(), writer = window();
    const AppData before = load(writer, testing::sample_workspace());
    // The next generation shares no project with the one before: tasks of one with projects of
    // the other would be a workspace that was never stored.
    AppData after;
    after.projects = {testing::project("p-new", "New")};
    after.tasks = {testing::task("t-new", "p-new", "Only in the new generation")};

    bool replaced = false;
    auto loaded = detail::load_stored_workspace(lookup(), std::nullopt, reader, [&] {
        auto written = save(writer, after);
        EXPECT_TRUE(written) << (written ? "" : written.error());
        replaced = true;
    });
    ASSERT_TRUE(replaced);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded.value(), before);
    EXPECT_EQ(stored(), after);
    // The reader saw the generation before; saving it unchanged keeps the newer one.
    ASSERT_TRUE(save(reader, before));
    EXPECT_EQ(stored(), after);
}

TEST_F(StoreGuardTest, TheFirstChangingSaveOfEachDayBacksUpWhatWasStored) {
    StoreSession session = window();
    const AppData seed = load(session, testing::sample_workspace());
    ASSERT_TRUE(save(session, seed));
    EXPECT_TRUE(backup_names().empty()) << "a save that changes nothing needs no backup";

    const AppData monday = with_extra_task(seed, "monday");
    ASSERT_TRUE(save(session, monday));
    ASSERT_EQ(backup_names(),
              std::vector<std::string>{backup_file_name(BackupKind::daily, monday_noon)});
    now_ += std::time_t{60} * 60;
    ASSERT_TRUE(save(session, with_extra_task(monday, "later on monday")));
    EXPECT_EQ(backup_names().size(), 1u);

    now_ = monday_noon + day;
    const AppData tuesday = with_extra_task(monday, "tuesday");
    ASSERT_TRUE(save(session, tuesday));
    ASSERT_EQ(backup_names().size(), 2u);

    // Each backup stands alone (no -wal beside it) and holds the workspace as it was before
    // that day's first change.
    auto first = read_database_file(backups() / backup_names()[0]);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first.value(), seed);
    auto second = read_database_file(backups() / backup_names()[1]);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second.value(), with_extra_task(monday, "later on monday"));
    for (const std::string& name : backup_names()) {
        const std::filesystem::path file = backups() / name;
        EXPECT_EQ(query_text(file, "PRAGMA journal_mode"), "delete") << name;
        EXPECT_EQ(query_text(file, "PRAGMA integrity_check"), "ok") << name;
    }
    EXPECT_TRUE(reports_.empty());
}

TEST_F(StoreGuardTest, OnlyTheNewestBackupsAreKept) {
    StoreSession session = window();
    const AppData seed = load(session, testing::sample_workspace());
    add_old_daily_backups(31);
    std::ofstream(backups() / "notes.txt") << "not a backup";
    ASSERT_TRUE(save(session, with_extra_task(seed, "today")));
    const auto names = backup_names();
    ASSERT_EQ(names.size(), kept_daily_backups + 1);  // and the file that is no backup
    EXPECT_EQ(names[0], "notes.txt");
    EXPECT_EQ(names[1], backup_file_name(BackupKind::daily, monday_noon - 29 * day));
    EXPECT_TRUE(
        std::filesystem::exists(backups() / backup_file_name(BackupKind::daily, monday_noon)));
    EXPECT_TRUE(std::filesystem::exists(backups() / "notes.txt"));
}

// Writes `content` into `file` and dates its last change `age` before now.
void leave_file(const std::filesystem::path& file, const std::string& content,
                std::filesystem::file_time_type::duration age) {
    std::ofstream(file, std::ios::binary) << content;
    testing::set_age(file, std::chrono::duration_cast<std::chrono::seconds>(age));
}

constexpr auto long_ago = std::chrono::hours(48);

// What a backup whose process died before its rename left behind goes at the next backup; a
// temporary file that may still be written, and every file that only looks like one, stays.
TEST_F(StoreGuardTest, ABackupClearsTheDeadLeftoversOfEarlierBackupsAndNothingElse) {
    StoreSession session = window();
    const AppData seed = load(session, testing::sample_workspace());
    std::filesystem::create_directories(backups());
    const std::string yesterday = backup_file_name(BackupKind::daily, monday_noon - day);
    const std::string imported = backup_file_name(BackupKind::import, monday_noon - 2 * day);
    const std::chrono::minutes minute(1);
    struct Case {
        std::string name;
        std::filesystem::file_time_type::duration age;
        bool removed;
    };
    const std::vector<Case> files{
        {yesterday + ".partial", long_ago, true},
        {imported + ".partial", long_ago, true},
        {backup_file_name(BackupKind::daily, monday_noon) + ".partial", long_ago, true},
        {backup_file_name(BackupKind::daily, monday_noon - 8 * day) + ".partial",
         abandoned_write_age + minute, true},
        {yesterday + ".partial-journal", long_ago, true},
        {imported + ".partial-wal", long_ago, true},
        {imported + ".partial-shm", long_ago, true},
        // May still be written by a backup under way.
        {backup_file_name(BackupKind::daily, monday_noon - 3 * day) + ".partial",
         std::chrono::seconds(0), false},
        {backup_file_name(BackupKind::daily, monday_noon - 4 * day) + ".partial",
         abandoned_write_age - minute, false},
        {backup_file_name(BackupKind::import, monday_noon - 4 * day) + ".partial-journal",
         abandoned_write_age - minute, false},
        // Changed after now: the clock was set back, and nothing is known of its writer.
        {backup_file_name(BackupKind::daily, monday_noon - 5 * day) + ".partial",
         -std::chrono::hours(1), false},
        // Only similar.
        {backup_file_name(BackupKind::daily, monday_noon - 6 * day), long_ago, false},
        {yesterday + ".part", long_ago, false},
        {yesterday + ".partial.txt", long_ago, false},
        {yesterday + ".partial-journal2", long_ago, false},
        {backup_file_name(BackupKind::daily, monday_noon - 9 * day) + ".PARTIAL", long_ago, false},
        {"notes.partial", long_ago, false},
        {"veltrow-2026030-120000.sqlite3.partial", long_ago, false},
        {"veltrow-20260309-120000 (copy).sqlite3.partial", long_ago, false},
        {"veltrow-export-20260309-120000.sqlite3.partial", long_ago, false},
        {"my-veltrow-20260309-120000.sqlite3.partial", long_ago, false},
    };
    for (const Case& file : files) {
        leave_file(backups() / path_from_utf8(file.name), "left by a backup", file.age);
    }
    // A folder and a link under a dead temporary file's name are not files Veltrow writes.
    const std::filesystem::path folder = backups() / (imported + ".partial-journal");
    std::filesystem::create_directory(folder);
    leave_file(folder / "inside.txt", "a person's file", long_ago);
    testing::set_age(folder, long_ago);
#ifndef _WIN32
    // Making links needs a privilege on Windows.
    const std::filesystem::path elsewhere = dir_.path() / "elsewhere.sqlite3";
    leave_file(elsewhere, "a person's database", long_ago);
    const std::filesystem::path link =
        backups() / (backup_file_name(BackupKind::import, monday_noon - 7 * day) + ".partial");
    std::filesystem::create_symlink(elsewhere, link);
#endif

    ASSERT_TRUE(save(session, with_extra_task(seed, "today")));

    for (const Case& file : files) {
        SCOPED_TRACE(file.name);
        EXPECT_EQ(std::filesystem::exists(backups() / path_from_utf8(file.name)), !file.removed);
    }
    EXPECT_EQ(testing::file_bytes(folder / "inside.txt"), "a person's file");
#ifndef _WIN32
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(testing::file_bytes(elsewhere), "a person's database");
#endif
    // The backup itself took its own name, which a dead leftover had held.
    auto backed_up =
        read_database_file(backups() / backup_file_name(BackupKind::daily, monday_noon));
    ASSERT_TRUE(backed_up) << backed_up.error();
    EXPECT_EQ(backed_up.value(), seed);
    EXPECT_TRUE(reports_.empty());
}

TEST_F(StoreGuardTest, ABackupNeverWritesIntoATemporaryFileThatMayStillBeWritten) {
    StoreSession session = window();
    const AppData seed = load(session, testing::sample_workspace());
    std::filesystem::create_directories(backups());
    const std::filesystem::path under_way =
        backups() / (backup_file_name(BackupKind::daily, monday_noon) + ".partial");
    leave_file(under_way, "being written by another process", std::chrono::seconds(0));

    ASSERT_TRUE(save(session, with_extra_task(seed, "today")));
    EXPECT_EQ(testing::file_bytes(under_way), "being written by another process");
    // The backup waits for the next second whose names are free.
    std::vector<std::string> expected{backup_file_name(BackupKind::daily, monday_noon + 1),
                                      path_as_utf8(under_way.filename())};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(backup_names(), expected);
    auto backed_up =
        read_database_file(backups() / backup_file_name(BackupKind::daily, monday_noon + 1));
    ASSERT_TRUE(backed_up) << backed_up.error();
    EXPECT_EQ(backed_up.value(), seed);
}

// Temporary files, dead or alive, are never backups: they neither count towards the kept number
// nor go with the oldest.
TEST_F(StoreGuardTest, TemporaryFilesNeverCountAmongTheKeptBackups) {
    StoreSession session = window();
    const AppData seed = load(session, testing::sample_workspace());
    add_old_daily_backups(31);
    // Named like backups newer than every kept one, and one older than all.
    const std::vector<std::string> under_way{
        backup_file_name(BackupKind::daily, monday_noon - day / 2) + ".partial",
        backup_file_name(BackupKind::daily, monday_noon - day / 3) + ".partial",
        backup_file_name(BackupKind::daily, monday_noon - 40 * day) + ".partial",
    };
    for (const std::string& name : under_way) {
        leave_file(backups() / name, "being written", std::chrono::seconds(0));
    }
    ASSERT_TRUE(save(session, with_extra_task(seed, "today")));
    std::vector<std::string> expected;
    for (std::time_t d = 29; d >= 1; --d) {
        expected.push_back(backup_file_name(BackupKind::daily, monday_noon - d * day));
    }
    expected.push_back(backup_file_name(BackupKind::daily, monday_noon));
    expected.insert(expected.end(), under_way.begin(), under_way.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(backup_names(), expected);
}

TEST_F(StoreGuardTest, AFailedBackupNeverBlocksTheSaveAndIsTriedAgain) {
    StoreSession session = window();
    const AppData seed = load(session, testing::sample_workspace());
    std::ofstream(backups()) << "a file where the backups folder belongs";

    const AppData first = with_extra_task(seed, "first");
    ASSERT_TRUE(save(session, first));
    EXPECT_EQ(stored(), first);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_TRUE(reports_[0].starts_with("Could not back up the Veltrow data to ")) << reports_[0];
    // The person is told the system's own words, without the path and attempt around them.
    ASSERT_EQ(causes_.size(), 1u);
    EXPECT_FALSE(causes_[0].empty());
    EXPECT_TRUE(reports_[0].ends_with(": " + causes_[0])) << reports_[0] << " / " << causes_[0];
    EXPECT_EQ(causes_[0].find("Could not"), std::string::npos) << causes_[0];

    std::filesystem::remove(backups());
    ASSERT_TRUE(save(session, with_extra_task(first, "second")));
    ASSERT_EQ(backup_names().size(), 1u);
    auto backed_up = read_database_file(backups() / backup_names()[0]);
    ASSERT_TRUE(backed_up) << backed_up.error();
    EXPECT_EQ(backed_up.value(), first);
}

TEST_F(StoreGuardTest, AStoreWithNothingInItIsNotBackedUp) {
    StoreSession session = window();
    ASSERT_TRUE(save(session, testing::sample_workspace()));
    EXPECT_TRUE(backup_names().empty());
}

}  // namespace
}  // namespace veltrow

namespace veltrow {
namespace {

// A window's save writes only the rows that differ from what it last loaded or saved while the
// store still holds that, and the whole workspace otherwise. Counted by triggers of the test's
// own, the small saves touch the few rows they must; every save leaves exactly its workspace.
TEST_F(StoreGuardTest, AWindowsSaveWritesOnlyTheRowsItChangedWhileTheStoreHoldsItsBase) {
    struct Case {
        const char* label;
        std::function<void(AppData&)> change;
        bool other_writer_first;  // another window saves something else first
        std::string writes;       // "inserts updates deletes" on the tasks table
    };
    const std::vector<Case> cases = {
        {"nothing changed", [](AppData&) {}, false, "0 0 0"},
        {"a tick",
         [](AppData& w) {
             w.tasks[0].completed = true;
             w.tasks[0].completed_at = "2026-12-18T12:00:00.000Z";
         },
         false, "0 1 0"},
        {"a task added in front",
         [](AppData& w) {
             w.tasks.insert(w.tasks.begin(), testing::task("t-new", "p-home", "New"));
         },
         false, "1 3 0"},
        {"a task deleted", [](AppData& w) { w.tasks.erase(w.tasks.begin()); }, false, "2 0 3"},
        {"a tick after another window's save",
         [](AppData& w) { w.tasks[2].title = "Call Ana today"; }, true, "3 0 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove_all(database().parent_path());
        StoreSession session = window();
        const AppData loaded = load(session, testing::sample_workspace());
        if (c.other_writer_first) {
            StoreSession other = window();
            AppData theirs = load(other);
            theirs.tasks[1].note = "from the other window";
            ASSERT_TRUE(save(other, theirs));
        }
        count_task_writes();
        AppData saved = loaded;
        c.change(saved);
        ASSERT_TRUE(save_stored_workspace(lookup(), AppData(saved), session));
        EXPECT_EQ(task_writes(), c.writes);
        AppData expected = saved;
        if (c.other_writer_first) {
            expected.tasks[1].note = "from the other window";
        }
        EXPECT_EQ(stored(), expected);
        auto recorded = read_recorded_fingerprint(lookup());
        ASSERT_TRUE(recorded);
        EXPECT_EQ(recorded.value(), fingerprint_of(expected));
        // The session's base is what it saved: its next tick is small again.
        expected.tasks.back().priority = "low";
        testing::exec_sql(database(), "UPDATE counts SET n = 0");
        ASSERT_TRUE(save(session, expected));
        EXPECT_EQ(testing::query_text(database(), "SELECT sum(n) FROM counts"), "1");
        EXPECT_EQ(stored(), expected);
    }
}

}  // namespace
}  // namespace veltrow

namespace veltrow {
namespace {

// Past a quarter of the tasks changed, updating row by row costs more than writing them all:
// such a save writes the whole workspace, a smaller one only its changed rows.
TEST_F(StoreGuardTest, ASaveThatChangesMostTasksWritesTheWholeWorkspace) {
    AppData workspace;
    workspace.projects = {testing::project("p", "P")};
    for (int i = 0; i < 100; ++i) {
        workspace.tasks.push_back(testing::task("t-" + std::to_string(i), "p", "Task"));
    }
    const std::vector<std::pair<int, std::string>> cases = {{10, "0 10 0"}, {100, "100 0 100"}};
    for (const auto& [retitled, writes] : cases) {
        SCOPED_TRACE(retitled);
        std::filesystem::remove_all(database().parent_path());
        StoreSession session = window();
        AppData saved = load(session, workspace);
        count_task_writes();
        for (int i = 0; i < retitled; ++i) {
            saved.tasks[static_cast<std::size_t>(i)].title = "Retitled";
        }
        ASSERT_TRUE(save(session, saved));
        EXPECT_EQ(task_writes(), writes);
        EXPECT_EQ(stored(), saved);
    }
}

}  // namespace
}  // namespace veltrow
