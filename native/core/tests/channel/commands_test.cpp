/*
 * Runs the two workspace commands against a store in a temporary directory and compares their JSON
 * answers and failure texts. A command's result has two layers: an empty optional means that the
 * name is not handled here, and the Result within tells success from failure; the fixture's call
 * and call_ok take off one layer each. The calls of a test share one session and one directory, so
 * each finds what the earlier ones stored. The tests cover names, seeding, arguments checked
 * before the store is touched, failed saves, a missing data directory, and saves that meet a lock
 * while a window closes.
 */
#include "veltrow/channel/commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "test_support.h"
#include "veltrow/exchange/codec.h"

namespace veltrow {
namespace {

// GoogleTest builds a new object for each test, so no test sees the store or the session of
// another.
class CommandsTest : public ::testing::Test {
  protected:
    // Leaves both layers of the result in place, for tests that check whether a name is handled or
    // that pass another payload kind.
    std::optional<Result<std::string>> run(std::string_view name, std::string_view payload,
                                           PayloadKind kind = PayloadKind::json) {
        return run_workspace_command(CommandRequest{name, payload, kind},
                                     testing::lookup_in(dir_.path()), session_);
    }

    // Runs a command that must be handled and gives its outcome.
    Result<std::string> call(std::string_view name, std::string_view payload) {
        auto handled = run(name, payload);
        // ASSERT cannot be used in a function that returns a value, so the test is marked as
        // failed and a made-up failure is returned for the caller to go on with.
        if (!handled) {
            ADD_FAILURE() << name << " was declined";
            return Failure{"declined"};
        }
        return std::move(*handled);
    }

    // For calls that must succeed. After a failure it gives an empty text, which no expected JSON
    // equals.
    std::string call_ok(std::string_view name, std::string_view payload) {
        auto result = call(name, payload);
        EXPECT_TRUE(result) << name << ": " << (result ? "" : result.error());
        return result ? result.value() : std::string();
    }

    // The directory the store makes for itself below the temporary one. Tests take its absence as
    // the sign that nothing was created.
    std::filesystem::path data_dir() const { return dir_.path() / application_id; }

    // Declared before session_ and so destroyed after it: the session ends while its directory
    // still exists.
    testing::TempDir dir_;
    StoreSession session_;
};

// Wraps a workspace as the single member of an arguments object. Loads use the default name; a
// save needs "data".
std::string offer_args(const AppData& workspace, const char* name = "initialData") {
    return std::string("{\"") + name + "\":" + encode_app_data(workspace) + "}";
}

// Handled means only that the name was recognised. save_data with {} counts as handled although it
// then fails for its missing "data".
TEST_F(CommandsTest, RoutesOnlyTheExactNames) {
    struct Case {
        const char* name;
        bool handled;
    };
    const Case cases[] = {
        {"load_data", true},
        {"save_data", true},
        {"Load_data", false},
        {"LOAD_DATA", false},
        {"load_data ", false},
        {"save", false},
        {"plugin:opener|open_url", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.name, "{}").has_value(), c.handled) << '"' << c.name << '"';
    }
}

TEST_F(CommandsTest, SaveThenLoadGivesTheSavedWorkspaceInOrder) {
    const AppData workspace = testing::sample_workspace();
    // A successful save answers with the JSON text null.
    EXPECT_EQ(call_ok("save_data", offer_args(workspace, "data")), "null");
    // Compares the encoded text, so a change in the order of projects or tasks would fail too.
    EXPECT_EQ(call_ok("load_data", "{}"), encode_app_data(workspace));
}

TEST_F(CommandsTest, LoadWithoutOfferAndWithNullOfferBehaveAlike) {
    // No offer, a null offer and an unknown member must all count as no offer.
    for (const char* args : {"{}", R"({"initialData":null})", R"({"other":1})"}) {
        // Each form needs a store that was never initialised, and the turn before has just made
        // one. The session stays the same, so the next load must create the store anew.
        std::filesystem::remove_all(data_dir());
        EXPECT_EQ(call_ok("load_data", args), R"({"projects":[],"tasks":[]})") << args;
        // The store is now initialised and is not seeded by a later offer.
        EXPECT_EQ(call_ok("load_data", offer_args(testing::sample_workspace())),
                  R"({"projects":[],"tasks":[]})")
            << args;
    }
}

TEST_F(CommandsTest, FirstLoadSeedsFromTheOffer) {
    const AppData offer = testing::sample_workspace();
    // The first load gives back what it has just seeded, with no second call needed.
    EXPECT_EQ(call_ok("load_data", offer_args(offer)), encode_app_data(offer));
    EXPECT_TRUE(std::filesystem::exists(data_dir() / database_file_name));
}

// An argument that does not decode stops the call before anything is created, opened or read.
TEST_F(CommandsTest, ArgumentFailuresTouchNothing) {
    struct Case {
        const char* name;
        std::string args;
        PayloadKind kind;
        std::string error;
    };
    // Complete but for the task's "priority", so the failure must come from deep within the offer
    // and still name the right argument.
    const std::string task_without_priority =
        R"({"initialData":{"projects":[{"id":"p","name":"P","description":"","color":"#fff","createdAt":"c"}],)"
        R"("tasks":[{"id":"t","projectId":"p","title":"T","note":"","dueDate":"","completed":false,"createdAt":"c"}]}})";
    // The rows go from a missing key, through a key in the wrong case and values of the wrong
    // type, to payloads that are not JSON at all.
    const Case cases[] = {
        {"save_data", "{}", PayloadKind::json,
         "invalid args `data` for command `save_data`: command save_data missing required key "
         "data"},
        {"save_data", R"({"Data":{"projects":[],"tasks":[]}})", PayloadKind::json,
         "invalid args `data` for command `save_data`: command save_data missing required key "
         "data"},
        {"save_data", R"({"data":null})", PayloadKind::json,
         "invalid args `data` for command `save_data`: invalid type: null, expected struct "
         "AppData"},
        {"save_data", R"({"data":{"projects":[]}})", PayloadKind::json,
         "invalid args `data` for command `save_data`: missing field `tasks`"},
        {"load_data", task_without_priority, PayloadKind::json,
         "invalid args `initialData` for command `load_data`: missing field `priority`"},
        {"load_data", R"({"initialData":"seed"})", PayloadKind::json,
         R"(invalid args `initialData` for command `load_data`: invalid type: string "seed", expected struct AppData)"},
        {"save_data", "raw", PayloadKind::bytes,
         "invalid args `data` for command `save_data`: command save_data expected a value for key "
         "data but the IPC call used a bytes payload"},
        {"load_data", "raw", PayloadKind::bytes,
         "invalid args `initialData` for command `load_data`: command load_data expected a value "
         "for key initialData but the IPC call used a bytes payload"},
    };
    for (const Case& c : cases) {
        // Uses run and not call, because some rows need the bytes payload kind.
        auto handled = run(c.name, c.args, c.kind);
        ASSERT_TRUE(handled.has_value()) << c.args;
        ASSERT_FALSE(*handled) << c.args;
        EXPECT_EQ(handled->error(), c.error);
        // The rows share one directory, so this also shows that no earlier row has created it.
        EXPECT_FALSE(std::filesystem::exists(data_dir())) << c.args;
    }
}

TEST_F(CommandsTest, LoadArgumentIsCheckedEvenWhenTheStoreIsInitialised) {
    // Initialises the store first, so that a later load would have no use for an offer and could
    // be tempted to skip checking it.
    call_ok("load_data", offer_args(testing::sample_workspace()));
    // Damage the store: if the command consulted it, the failure would be a store failure.
    std::ofstream(data_dir() / database_file_name, std::ios::binary | std::ios::trunc)
        << std::string(8192, 'G');
    // The offer lacks "tasks". Its own failure must be reported although the store's file is now
    // unreadable.
    auto result = call("load_data", R"({"initialData":{"projects":[]}})");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "invalid args `initialData` for command `load_data`: missing field `tasks`");
}

TEST_F(CommandsTest, FailedSaveKeepsThePreviousWorkspace) {
    const AppData first = testing::sample_workspace();
    call_ok("save_data", offer_args(first, "data"));
    AppData broken = first;
    // Encodes and decodes as ordinary text; it is the database's own constraint that refuses it,
    // so the save fails after it has begun.
    broken.tasks[0].priority = "someday";
    auto failed = call("save_data", offer_args(broken, "data"));
    ASSERT_FALSE(failed);
    // A match at position 0 makes this a test of the beginning only; what follows in SQLite's text
    // is left open.
    EXPECT_EQ(
        failed.error().rfind("Could not save task 'Write report': CHECK constraint failed", 0), 0u)
        << failed.error();
    // The save is all or nothing: none of the refused workspace may be left in the store.
    EXPECT_EQ(call_ok("load_data", "{}"), encode_app_data(first));

    // Shows that the session still works after the failure, and that a save replaces instead of
    // merging: afterwards only the one new project is there and the old tasks are gone.
    AppData next;
    next.projects = {testing::project("p-new", "New")};
    EXPECT_EQ(call_ok("save_data", offer_args(next, "data")), "null");
    EXPECT_EQ(call_ok("load_data", "{}"), encode_app_data(next));
}

#ifndef _WIN32
// Without HOME and an absolute XDG_DATA_HOME there is no data directory. (Windows always has its
// known folders; the store's own tests cover a lookup that fails there.)
TEST_F(CommandsTest, WithoutADataDirectoryEveryCommandFails) {
    // Looks the directory up when it is called, so it sees the environment as the guards below
    // have set it.
    auto nowhere = []() -> Result<std::filesystem::path> { return application_data_directory(); };
    testing::EnvironmentGuard home("HOME", std::nullopt);
    testing::EnvironmentGuard xdg("XDG_DATA_HOME", std::nullopt);
    for (const char* name : {"load_data", "save_data"}) {
        // The same payload serves both commands: it is complete for a save, and a load passes over
        // the member it does not know. What fails is therefore the lookup and not an argument.
        auto result = run_workspace_command(
            CommandRequest{name, R"({"data":{"projects":[],"tasks":[]}})"}, nowhere, session_);
        ASSERT_TRUE(result.has_value());
        ASSERT_FALSE(*result);
        EXPECT_EQ(result->kind(), FailureKind::not_found);
        EXPECT_EQ(result->error(), "Could not find the application data directory: unknown path");
    }
}
#endif

// While a window closes, a save that finds the store locked is tried again until the close wants
// its answer, and never waits past that moment.
TEST_F(CommandsTest, ADuringCloseSaveIsTriedAgainUntilItsAnswerIsDue) {
    struct Case {
        const char* label;
        std::chrono::milliseconds held;       // how long another program holds the write lock
        std::chrono::milliseconds answer_by;  // from the save's start
        bool saved;
    };
    // In the first row the lock goes after 700 ms, before the answer is due at 1500. In the second
    // it is held for 2500 ms but the answer is due at 800, so the save must fail. In the third,
    // 5600 ms is longer than one usual wait of five seconds but shorter than 7500, so only a
    // second attempt can succeed.
    const Case cases[] = {
        {"the lock is let go in time", std::chrono::milliseconds(700),
         std::chrono::milliseconds(1500), true},
        {"the lock is held past the answer", std::chrono::milliseconds(2500),
         std::chrono::milliseconds(800), false},
        // The first attempt gives up after the usual wait; the second finds the lock let go.
        {"the lock outlasts one wait but not the close", std::chrono::milliseconds(5600),
         std::chrono::milliseconds(7500), true},
    };
    for (const Case& c : cases) {
        const std::string seed = encode_app_data(testing::sample_workspace());
        // Seeds the store in the first row; later rows find it initialised and holding the seed
        // again.
        call_ok("load_data", R"({"initialData":)" + seed + "}");
        sqlite3* other = nullptr;
        const std::string database = path_as_utf8(data_dir() / database_file_name);
        ASSERT_EQ(sqlite3_open(database.c_str(), &other), SQLITE_OK);
        // Takes the write lock at once, without waiting for a first write, so the save below is
        // sure to meet it.
        ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        // Uses c and other by reference, so it must be joined before the connection is closed and
        // the row ends.
        std::thread release([&] {
            std::this_thread::sleep_for(c.held);
            sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        });
        const auto start = std::chrono::steady_clock::now();
        // The due time is a point on the steady clock in milliseconds, not a length of time, so it
        // is worked out just before the save.
        session_.close_answer_by->store(steady_milliseconds() + c.answer_by.count());
        AppData changed = testing::sample_workspace();
        // Makes the workspace differ from the stored one, so the save has a real change to write.
        changed.tasks.front().completed = !changed.tasks.front().completed;
        auto saved = call("save_data", R"({"data":)" + encode_app_data(changed) + "}");
        // Measured before the join, which in the second row waits about 1700 ms more for the lock
        // to be let go.
        const auto took = std::chrono::steady_clock::now() - start;
        // Cleared so that this row's due time does not bear on the save that restores the seed.
        session_.close_answer_by->store(0);
        // Comes before the close because the thread still uses the connection for its ROLLBACK,
        // and before the restoring save so that this one finds no lock.
        release.join();
        sqlite3_close(other);
        EXPECT_EQ(static_cast<bool>(saved), c.saved) << c.label;
        if (!c.saved) {
            EXPECT_EQ(saved.kind(), FailureKind::busy) << c.label;
            // Answered when it was due, not after the usual five seconds' wait.
            EXPECT_LT(took, c.answer_by + std::chrono::milliseconds(400)) << c.label;
        }
        // Back to the stored workspace for the next row.
        call_ok("save_data", R"({"data":)" + seed + "}");
    }
}

}  // namespace
}  // namespace veltrow
