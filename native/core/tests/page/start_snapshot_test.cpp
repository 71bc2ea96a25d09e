/*
 * Follows a start snapshot, a drawn screen kept together with its workspace, from being made to
 * being served inside the index document. The fixture sets up a store and a cache folder in a
 * temporary directory; a test stores a workspace, keeps a snapshot of it and takes it back for a
 * given day and build. Any mismatch with the store, the day, the build or the file must give no
 * snapshot. Other tests cover merging a save made on a snapshot, leftovers of an interrupted
 * write, the file form, and the script and style handling in the served document.
 */
#include "veltrow/page/start_snapshot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"
#include "veltrow/exchange/codec.h"
#include "veltrow/store/store.h"

namespace veltrow {
namespace {

// Both the date a snapshot is made for and the day it is taken on, unless a case replaces one of
// them. The same holds for build below.
constexpr std::string_view today = "2026-12-17";
constexpr std::string_view build = "1.2.3+00112233aabbccdd";

// GoogleTest makes a new fixture object for each test, so each one starts with an empty directory,
// no store and no snapshot.
class StartSnapshotTest : public ::testing::Test {
  public:
    // Public, for the table of changes below.
    DataDirectoryLookup lookup() const { return testing::lookup_in(dir_.path()); }
    std::filesystem::path cache() const { return dir_.path() / "cache"; }
    std::filesystem::path file() const { return cache() / start_snapshot_file_name; }
    // The database has a folder of its own beside the cache, so a case can remove the whole store
    // and leave the snapshot file in place.
    std::filesystem::path database() const {
        return dir_.path() / application_id / database_file_name;
    }

    // Stores `workspace` as a window's save does, which records its fingerprint.
    void store(const AppData& workspace) {
        // The load comes first so that the save works from a session that has seen the store.
        // ASSERT_TRUE returns from this helper only: a failure is reported, but the calling test
        // goes on.
        StoreSession session;
        ASSERT_TRUE(load_stored_workspace(lookup(), workspace, session));
        ASSERT_TRUE(save_stored_workspace(lookup(), workspace, session));
    }

    // Makes the snapshot with the same day and build that take() uses by default, so an unchanged
    // one is served.
    StartSnapshot snapshot_of(const AppData& workspace) const {
        auto made = make_start_snapshot("<div class=\"app-shell\">drawn</div>", workspace,
                                        std::string(today), 780, std::string(build), today);
        // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
        // function that returns one. On failure the caller gets an empty snapshot.
        EXPECT_TRUE(made) << (made ? "" : made.error());
        return made ? made.value() : StartSnapshot{};
    }

    void keep(const StartSnapshot& snapshot) const {
        auto written = write_start_snapshot(cache(), snapshot);
        ASSERT_TRUE(written) << (written ? "" : written.error());
    }

    // Reads the kept file and compares it with the store as it is now. A test changes one
    // argument, or the files, to make it refuse.
    std::optional<StartSnapshot> take(std::string_view on = today,
                                      std::string_view by = build) const {
        return take_start_snapshot(cache(), lookup(), on, by);
    }

    testing::TempDir dir_;
};

TEST_F(StartSnapshotTest, AKeptSnapshotOfTheStoredWorkspaceIsServedAsItWasKept) {
    const AppData workspace = testing::sample_workspace();
    // The workspace must be in the store before the snapshot is taken, since a snapshot is served
    // only while the store still holds what it shows.
    store(workspace);
    keep(snapshot_of(workspace));
    auto taken = take();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->html, "<div class=\"app-shell\">drawn</div>");
    EXPECT_EQ(taken->view_height, 780);
    EXPECT_EQ(taken->workspace, encode_app_data(workspace));
    EXPECT_EQ(taken->fingerprint, fingerprint_of(workspace));
    // Served again at the next start while nothing changed.
    EXPECT_TRUE(take());
}

// A window on a start snapshot saves before the store answered, after another window changed the
// store: the save is merged with that change, as after a load.
TEST_F(StartSnapshotTest, ASaveMadeOnTheSnapshotMergesWithWhatOthersStoredMeanwhile) {
    const AppData workspace = testing::sample_workspace();
    store(workspace);
    keep(snapshot_of(workspace));
    auto taken = take();
    ASSERT_TRUE(taken);
    StoreSession window;
    // This session never loads from the store. The snapshot's workspace becomes its base, the
    // common starting point that the later save is merged against.
    start_from_snapshot(window, *taken);
    ASSERT_TRUE(window.base);
    EXPECT_EQ(*window.base, workspace);

    StoreSession other;
    // Differs from the base in the title of task 0 only, and reaches the store before the window
    // saves.
    AppData elsewhere = workspace;
    elsewhere.tasks[0].title = "Changed in another window";
    ASSERT_TRUE(load_stored_workspace(lookup(), std::nullopt, other));
    ASSERT_TRUE(save_stored_workspace(lookup(), elsewhere, other));

    // Starts from the old workspace, so its task 0 still has the old title. Storing it as it
    // stands would undo the other window's change; comparing it with the base shows that only task
    // 2 was edited here.
    AppData ticked = workspace;
    ticked.tasks[2].completed = true;
    ticked.tasks[2].completed_at = "2026-12-17T09:00:00.000Z";
    ASSERT_TRUE(save_stored_workspace(lookup(), ticked, window));
    StoreSession reader;
    auto stored = load_stored_workspace(lookup(), std::nullopt, reader);
    ASSERT_TRUE(stored);
    // The expected result takes the new title from the other window and task 2 from this one.
    AppData both = elsewhere;
    both.tasks[2] = ticked.tasks[2];
    EXPECT_EQ(stored.value(), both);
}

// A snapshot whose workspace does not decode to its fingerprint gives no base to merge against.
TEST_F(StartSnapshotTest, ASnapshotThatIsNotItsOwnWorkspaceGivesNoBase) {
    // Its fingerprint stays that of the sample workspace while the cases below replace the
    // workspace text. The second case decodes without trouble, so only the fingerprint can tell
    // that it doesn't belong.
    StartSnapshot damaged = snapshot_of(testing::sample_workspace());
    struct Case {
        const char* label;
        std::string workspace;
    };
    const Case cases[] = {
        {"not JSON", "{\"projects\":["},
        {"another workspace", encode_app_data(AppData{})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        damaged.workspace = c.workspace;
        StoreSession window;
        // Set beforehand so that the test shows the base being cleared, not merely left unset.
        window.base = AppData{};
        start_from_snapshot(window, damaged);
        // The fingerprint is still taken over, even though the workspace is not.
        EXPECT_EQ(window.last_seen, damaged.fingerprint);
        EXPECT_FALSE(window.base);
    }
}

// Each way a snapshot stops being exactly true; none is served, and the file goes.
TEST_F(StartSnapshotTest, ASnapshotThatIsNotExactlyTrueIsNotServedAndIsRemoved) {
    // Each case spoils one thing: the change runs after the snapshot is kept, or the day or build
    // passed to take() differs. The defaults keep the rest matching.
    struct Case {
        std::string name;
        std::function<void(StartSnapshotTest&)> change;
        std::string_view on = today;
        std::string_view by = build;
    };
    const std::vector<Case> cases = {
        {"the store saved another workspace",
         [](StartSnapshotTest& t) {
             // Goes through a regular save, so the store records another fingerprint than the
             // snapshot's.
             AppData other = testing::sample_workspace();
             other.tasks[0].title = "Changed by another window";
             t.store(other);
         }},
        {"another tool wrote to the store",
         [](StartSnapshotTest& t) {
             // Writes to the table directly, without the save that would record a new fingerprint.
             // The snapshot must be refused all the same.
             testing::exec_sql(t.database(), "UPDATE tasks SET title = 'x' WHERE rowid = 1");
         }},
        {"another day", [](StartSnapshotTest&) {}, "2026-12-18"},
        {"another build", [](StartSnapshotTest&) {}, today, "1.2.4+00112233aabbccdd"},
        {"the store is gone",
         [](StartSnapshotTest& t) { std::filesystem::remove_all(t.database().parent_path()); }},
        {"the file is cut short",
         [](StartSnapshotTest& t) {
             // The workspace text stands at the end of the file, so the cut falls there.
             std::filesystem::resize_file(t.file(), std::filesystem::file_size(t.file()) - 40);
         }},
        {"the file is larger than the limit",
         [](StartSnapshotTest& t) {
             // Growing a file fills it with zero bytes; this one ends up a single byte over the
             // limit.
             std::filesystem::resize_file(t.file(), start_snapshot_limit + 1);
         }},
        {"the file is a folder",
         [](StartSnapshotTest& t) {
             // The folder takes the very name of the snapshot file, so it must be refused as
             // unreadable and still be removed.
             std::filesystem::remove(t.file());
             std::filesystem::create_directory(t.file());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AppData workspace = testing::sample_workspace();
        // Each round stores and keeps the sample again, because the case before may have changed
        // or removed the store.
        store(workspace);
        keep(snapshot_of(workspace));
        c.change(*this);
        EXPECT_FALSE(take(c.on, c.by));
        EXPECT_FALSE(std::filesystem::exists(file()));
        // Clears what a failed case left, so that a folder under this name can't spoil the next
        // round.
        std::filesystem::remove_all(file());
    }
}

TEST_F(StartSnapshotTest, NoSnapshotIsNoError) {
    store(testing::sample_workspace());
    EXPECT_FALSE(take());
}

// What stands under the temporary name beside the snapshot when the next one is written: what a
// killed write left goes and the new snapshot takes its place; what another process may be
// writing, and anything that is no file Veltrow wrote, is left as it is and the old snapshot
// stays.
TEST_F(StartSnapshotTest, ALeftoverOfAKilledWriteGoesAndNothingElseIsTouched) {
    // The temporary name a snapshot is written under before it takes its final name. The cases put
    // different things there first.
    const std::filesystem::path beside = cache() / (std::string(start_snapshot_file_name) + ".new");
    const std::filesystem::path elsewhere = dir_.path() / "a person's file.txt";
    // Sets the age of a file, which is what separates a leftover from a write in progress: 48
    // hours old counts as abandoned, while a file just created is refused as busy.
    const auto dated = [](const std::filesystem::path& path, std::chrono::hours age) {
        testing::set_age(path, age);
    };
    struct Case {
        std::string label;
        std::function<void()> leave;
        std::optional<FailureKind> refused = std::nullopt;  // none when the write goes ahead
    };
    std::vector<Case> cases{
        {"a file a killed write left long ago",
         [&] {
             // The stream is a temporary and closes at the end of this statement, so the age set
             // next isn't overwritten by a late flush.
             std::ofstream(beside, std::ios::binary) << std::string(1 << 20, 'x');
             dated(beside, std::chrono::hours(48));
         }},
        {"a file another process is writing",
         [&] { std::ofstream(beside, std::ios::binary) << "being written"; }, FailureKind::busy},
        {"a folder",
         [&] {
             // Old enough to be a leftover, but a folder is nothing a write could have left, so
             // age alone must not get it removed.
             std::filesystem::create_directory(beside);
             std::ofstream(beside / "inside.txt") << "a person's file";
             dated(beside, std::chrono::hours(48));
         },
         FailureKind::io},
    };
#ifndef _WIN32
    // Making links needs a privilege on Windows.
    cases.push_back({"a link to a person's file",
                     [&] {
                         // The target is dated before the link is made and counts as old as well.
                         // Following the link would then remove or overwrite a file outside the
                         // cache.
                         std::ofstream(elsewhere) << "a person's file";
                         dated(elsewhere, std::chrono::hours(48));
                         std::filesystem::create_symlink(elsewhere, beside);
                     },
                     FailureKind::io});
#endif
    const AppData workspace = testing::sample_workspace();
    store(workspace);
    const StartSnapshot first = snapshot_of(workspace);
    // Differs from the first only in its screen, so the bytes of the kept file tell which of the
    // two is in place.
    StartSnapshot second = first;
    second.html = "<div class=\"app-shell\">drawn again</div>";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Puts the old snapshot in place while the temporary name is still free; the case then
        // occupies that name.
        keep(first);
        c.leave();
        const auto left = testing::folder_contents(beside);
        // A folder has no bytes to compare and gives an empty text; its entries are compared
        // through folder_contents. For a link, the check follows it, so the target's bytes are
        // read.
        const auto bytes_beside = [&beside] {
            return std::filesystem::is_regular_file(beside) ? testing::file_bytes(beside) : "";
        };
        const std::string left_bytes = bytes_beside();
        auto written = write_start_snapshot(cache(), second);
        if (!c.refused) {
            EXPECT_TRUE(written) << (written ? "" : written.error());
            // symlink_status looks at the link itself, so a link counts as present whatever has
            // become of its target.
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(beside)));
            EXPECT_EQ(testing::file_bytes(file()), encode_start_snapshot(second));
            auto taken = take();
            EXPECT_TRUE(taken && taken->html == second.html);
        } else {
            EXPECT_FALSE(written);
            // EXPECT_FALSE doesn't stop the test, so the kind and the error are read only when
            // there is a failure to read them from.
            if (!written) {
                EXPECT_EQ(written.kind(), *c.refused);
                EXPECT_TRUE(written.error().starts_with("Could not keep the start snapshot: "))
                    << written.error();
            }
            EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(beside)));
            EXPECT_EQ(bytes_beside(), left_bytes);
            EXPECT_EQ(testing::folder_contents(beside), left);
            // A refused write must leave the earlier snapshot whole, not just report the refusal.
            EXPECT_EQ(testing::file_bytes(file()), encode_start_snapshot(first));
        }
        if (std::filesystem::exists(elsewhere)) {
            EXPECT_EQ(testing::file_bytes(elsewhere), "a person's file");
        }
        // Frees the temporary name for the next round's keep(). On a link this removes the link
        // and leaves its target.
        std::filesystem::remove_all(beside);
    }
}

TEST_F(StartSnapshotTest, TheFileFormReadsBackAndRefusesEveryDamage) {
    const StartSnapshot snapshot = snapshot_of(testing::sample_workspace());
    const std::string text = encode_start_snapshot(snapshot);
    auto decoded = decode_start_snapshot(text);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded.value().date, snapshot.date);
    EXPECT_EQ(decoded.value().build, snapshot.build);
    EXPECT_EQ(decoded.value().html, snapshot.html);
    EXPECT_EQ(decoded.value().workspace, snapshot.workspace);

    // Changes the first occurrence only. The text must be there: if it isn't found, replace throws
    // and the test fails instead of passing on an undamaged file.
    const auto replaced = [&text](std::string_view from, std::string_view to) {
        std::string changed = text;
        changed.replace(changed.find(from), from.size(), to);
        return changed;
    };
    // The screen is 34 bytes long, so "html 34" turns into "html 94". The last two replacements
    // keep the length the same, so no length field gives them away and the contents themselves
    // have to be checked.
    const std::vector<std::pair<std::string, std::string>> damaged = {
        {"empty", ""},
        {"another version", replaced("snapshot 1", "snapshot 2")},
        {"a fingerprint that is not one", replaced("fingerprint ", "fingerprint x")},
        {"no date", replaced("date 2026-12-17", "date tomorrow")},
        {"a length past the end", replaced("html 3", "html 9")},
        {"bytes after the end", text + "x"},
        {"cut in the workspace", text.substr(0, text.size() - 10)},
        {"a workspace changed after it was written", replaced("\"projects\"", "\"project5\"")},
        {"a screen changed after it was written", replaced("drawn", "Drawn")},
        {"no check", text.substr(0, text.find("check "))},
    };
    for (const auto& [name, file] : damaged) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(decode_start_snapshot(file));
    }
}

// Each refused call spoils one argument of the accepted call at the end: yesterday's date, a word
// that is no date, a height of 0, or a screen too large. That last call shows that the rest of the
// arguments are fine.
TEST_F(StartSnapshotTest, OnlyASnapshotOfTodayWithinTheLimitIsMade) {
    const AppData workspace = testing::sample_workspace();
    EXPECT_FALSE(make_start_snapshot("x", workspace, "2026-12-16", 780, std::string(build), today));
    EXPECT_FALSE(make_start_snapshot("x", workspace, "today", 780, std::string(build), today));
    EXPECT_FALSE(
        make_start_snapshot("x", workspace, std::string(today), 0, std::string(build), today));
    // The screen alone fills the limit, so the workspace and the header fields push the whole past
    // it.
    EXPECT_FALSE(make_start_snapshot(std::string(start_snapshot_limit, 'x'), workspace,
                                     std::string(today), 780, std::string(build), today));
    EXPECT_TRUE(
        make_start_snapshot("x", workspace, std::string(today), 780, std::string(build), today));
}

TEST_F(StartSnapshotTest, TheIndexCarriesTheScreenAndItsDataWithNoWayOutOfTheScript) {
    AppData workspace = testing::sample_workspace();
    // Written as it stands inside a script element, this title would close the element early and
    // start another.
    workspace.tasks[0].title = "</script><script>alert(1)</script>";
    const StartSnapshot snapshot = snapshot_of(workspace);
    const std::string index =
        "<html><head><script type=\"module\" src=\"/a.js\"></script></head>"
        "<body><div id=\"root\"></div></body></html>";
    auto served = index_with_start_snapshot(index, snapshot);
    ASSERT_TRUE(served);
    const std::string opening = R"(<script type="application/json" id="start-data">)";
    EXPECT_NE(served->find("<div id=\"root\"><div class=\"app-shell\">drawn</div></div>" + opening),
              std::string::npos);
    const std::size_t data = served->find(opening) + opening.size();
    // The first closing tag after the data starts. If the title had kept its own, the search would
    // stop inside the data and the comparison of the rest below would fail.
    const std::size_t end = served->find("</script>", data);
    const std::string json = served->substr(data, end - data);
    // The data ends where the shell put its end, and reads back as the workspace.
    EXPECT_EQ(served->substr(end), "</script></body></html>");
    EXPECT_EQ(json.find('<'), std::string::npos);
    EXPECT_TRUE(json.starts_with("{\"viewHeight\":780,\"workspace\":"));
    // The text {"viewHeight":780,"workspace": is 30 characters long and one closing brace ends the
    // data, so 31 characters are left out and the workspace alone is decoded.
    auto decoded = decode_app_data(json.substr(30, json.size() - 31));
    ASSERT_TRUE(decoded) << decoded.error();
    // The title comes back whole, so its "<" was escaped and not dropped.
    EXPECT_EQ(decoded.value().tasks[0].title, workspace.tasks[0].title);

    // An index without the root element has no place for the screen, so no document is made.
    EXPECT_FALSE(index_with_start_snapshot("<body></body>", snapshot));
}

// Served with the page's assets, the document draws without waiting for a script or a sheet: the
// sheet is inside it and the module script is loaded by the inline loader after the first frame.
TEST_F(StartSnapshotTest, TheIndexTakesItsSheetInsideAndLoadsItsScriptAfterTheFirstFrame) {
    const std::string css = ".app-shell{color:red}";
    // An HTML parser ends a style element at this closing tag even though CSS reads it as part of
    // a quoted string, so the sheet can't be placed inline.
    const std::string closing_css = "a::after{content:'</style>'}";
    const std::string index =
        "<head><script type=\"module\" crossorigin src=\"/assets/index-1.js\"></script>"
        "<link rel=\"stylesheet\" crossorigin href=\"/assets/app.css\">"
        "<link rel=\"stylesheet\" crossorigin href=\"/assets/bad.css\">"
        "<link rel=\"stylesheet\" crossorigin href=\"/assets/missing.css\"></head>"
        "<body><div id=\"root\"></div></body>";
    const StartSnapshot snapshot = snapshot_of(testing::sample_workspace());
    const testing::FixtureTable assets(
        {{"/assets/app.css", css}, {"/assets/bad.css", closing_css}});
    const AssetTable table = assets.table();
    // No nonce is passed, so the inline elements are expected without a nonce attribute.
    auto served = index_with_start_snapshot(index, snapshot, &table);
    ASSERT_TRUE(served);
    EXPECT_NE(served->find("<style>" + css + "</style>"), std::string::npos);
    // A sheet that is not in the table, or whose text would end its style element, stays linked.
    EXPECT_NE(served->find("href=\"/assets/missing.css\""), std::string::npos);
    EXPECT_NE(served->find("href=\"/assets/bad.css\""), std::string::npos);
    // The module script's tag must be gone, or the browser would fetch the script from there as
    // well as through the loader.
    EXPECT_EQ(served->find("<script type=\"module\""), std::string::npos);
    EXPECT_NE(served->find("for (const source of ['/assets/index-1.js'])"), std::string::npos);
    EXPECT_NE(served->find("window.veltrowEarlyClicks"), std::string::npos);
    EXPECT_NE(served->find("<div id=\"root\"><div class=\"app-shell\">drawn</div></div>"),
              std::string::npos);
}

TEST(PageBuild, AnyChangeToAnyAssetMakesAnotherBuild) {
    const unsigned char one[] = {1, 2, 3};
    // Same length as the first and different only in the last byte, so a build made from sizes
    // alone would not notice.
    const unsigned char two[] = {1, 2, 4};
    const std::string_view keys[] = {"/index.html"};
    // The tables below share these slots, so they differ only in their assets.
    const auto slots = build_asset_slots(keys);
    const Asset first[] = {{"/index.html", one, 3}};
    const Asset second[] = {{"/index.html", two, 3}};
    // The same bytes under another key: the key has to count towards the build too.
    const Asset renamed[] = {{"/index.htm", one, 3}};
    const std::string a = page_build("1.0.0", AssetTable(first, slots));
    // Equal input must give an equal build, or a snapshot would be refused though nothing had
    // changed.
    EXPECT_EQ(a, page_build("1.0.0", AssetTable(first, slots)));
    EXPECT_NE(a, page_build("1.0.0", AssetTable(second, slots)));
    EXPECT_NE(a, page_build("1.0.0", AssetTable(renamed, slots)));
    EXPECT_NE(a, page_build("1.0.1", AssetTable(first, slots)));
}

}  // namespace
}  // namespace veltrow
