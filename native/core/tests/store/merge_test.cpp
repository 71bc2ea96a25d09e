/*
 * Checks the three-way merge of a base workspace, the store's present workspace and the one being
 * saved. Small builder functions return Change closures; changed() applies one to a fresh base, so
 * a table row can state both inputs and the expected merge as edits of the same start. The
 * parameterized test runs the table, and the plain tests add an empty base, an untouched store,
 * the JSON cases shared with the page and a large workspace. Order within the lists is part of
 * what is expected, so the builders' positions matter as much as their values.
 */
#include "veltrow/store/merge.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"
#include "veltrow/exchange/codec.h"

#ifndef VELTROW_CONTRACT_DIR
#error "VELTROW_CONTRACT_DIR must name the folder of the fixtures shared with the page"
#endif

namespace veltrow {
namespace {

using testing::project;
using testing::task;

// The workspace every case starts from: two projects, four tasks.
AppData base_workspace() {
    AppData workspace;
    // Each project owns two tasks and their tasks alternate: t-1 and t-3 are in p-work, t-2 and
    // t-4 in p-home. Removing a project therefore takes out tasks that are not adjacent.
    workspace.projects = {project("p-home", "Home"), project("p-work", "Work")};
    workspace.tasks = {task("t-1", "p-work", "Write report"), task("t-2", "p-home", "Buy milk"),
                       task("t-3", "p-work", "Call Ana"), task("t-4", "p-home", "Water plants")};
    return workspace;
}

using Change = std::function<void(AppData&)>;

// The pointer leads into the workspace's own list, so it is good only until tasks are inserted or
// erased. An unknown id gives nullptr, which the builders below dereference unchecked: the id they
// name must exist when the change runs.
Task* task_in(AppData& workspace, const std::string& id) {
    for (Task& t : workspace.tasks) {
        if (t.id == id)
            return &t;
    }
    return nullptr;
}

Project* project_in(AppData& workspace, const std::string& id) {
    for (Project& p : workspace.projects) {
        if (p.id == id)
            return &p;
    }
    return nullptr;
}

// The closure copies both strings, because it runs long after the arguments, often temporaries
// made from literals, are gone. The other builders capture by value for the same reason.
Change retitle(const std::string& id, const std::string& title) {
    return [=](AppData& w) { task_in(w, id)->title = title; };
}
// Sets the flag and its time together, as the merge is expected to treat them as one field. With
// 09:00 stored and 10:00 saved, the result is completed at 10:00.
Change tick(const std::string& id, const std::string& when) {
    return [=](AppData& w) {
        task_in(w, id)->completed = true;
        task_in(w, id)->completed_at = when;
    };
}
Change set_note(const std::string& id, const std::string& note) {
    return [=](AppData& w) { task_in(w, id)->note = note; };
}
// An id that is not in the list leaves the workspace unchanged, unlike in the builders that edit a
// task.
Change remove_task(const std::string& id) {
    return [=](AppData& w) { std::erase_if(w.tasks, [&](const Task& t) { return t.id == id; }); };
}
// Takes the project's tasks along, so that no task is left naming a missing project. Removing
// p-work from the base leaves p-home with t-2 and t-4.
Change remove_project(const std::string& id) {
    return [=](AppData& w) {
        std::erase_if(w.projects, [&](const Project& p) { return p.id == id; });
        std::erase_if(w.tasks, [&](const Task& t) { return t.project_id == id; });
    };
}
// The position counts in the list as it is when the change runs, from 0 up to its size, where the
// size itself means the end. Position 4 appends to the base, but once p-work is removed the end is
// position 2.
Change add_task_at(std::size_t position, const Task& added) {
    return [=](AppData& w) {
        w.tasks.insert(w.tasks.begin() + static_cast<std::ptrdiff_t>(position), added);
    };
}
Change add_project(const Project& added) {
    return [=](AppData& w) { w.projects.push_back(added); };
}
Change rename_project(const std::string& id, const std::string& name) {
    return [=](AppData& w) { project_in(w, id)->name = name; };
}
Change recolor_project(const std::string& id, const std::string& color) {
    return [=](AppData& w) { project_in(w, id)->color = color; };
}
// The task must exist: with no match, the search gives the end iterator, which can be neither read
// nor erased.
Change move_task_to_end(const std::string& id) {
    return [=](AppData& w) {
        auto found =
            std::find_if(w.tasks.begin(), w.tasks.end(), [&](const Task& t) { return t.id == id; });
        // Copied before the erase, which destroys the element and invalidates the iterator.
        Task moved = *found;
        w.tasks.erase(found);
        w.tasks.push_back(moved);
    };
}
// The order counts, since positions in the second change refer to the list the first one left.
// Adding t-new at 0 and then t-other at 3 gives t-new, t-1, t-2, t-other, t-3, t-4.
Change both(const Change& first, const Change& second) {
    return [=](AppData& w) {
        first(w);
        second(w);
    };
}
// A callable that does nothing, because calling an empty std::function would throw.
Change nothing() {
    return [](AppData&) {};
}

// Builds a new base on each call, so edits made for one side cannot leak into another.
AppData changed(const Change& change) {
    AppData workspace = base_workspace();
    change(workspace);
    return workspace;
}

struct MergeCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // and underscores only.
    const char* name;
    Change stored;    // what others stored since the base
    Change saved;     // what this window saves
    Change expected;  // the merge, as a change of the base
};

// The table's tests run as the suite Rules/Merge; the plain tests below share only the name and
// take no parameter.
class Merge : public ::testing::TestWithParam<MergeCase> {};

TEST_P(Merge, FollowsTheRules) {
    const MergeCase& row = GetParam();
    // The argument order is base, stored, saved. Swapping the last two would turn round the rows
    // where both sides changed the same field and the save must win.
    const AppData merged =
        merge_workspaces(base_workspace(), changed(row.stored), changed(row.saved));
    // Compared as the stored form, so that a failure shows both workspaces.
    EXPECT_EQ(encode_app_data(merged), encode_app_data(changed(row.expected)));
}

// Neither id is in the base, so the merge has to see these as additions.
const Task new_task = task("t-new", "p-home", "Added here");
const Task other_task = task("t-other", "p-work", "Added elsewhere");

// An edit outweighs a deletion, and a project survives while a kept task needs it. When the store
// removes p-work and the save retitles t-3, the project and t-3 stay, but the untouched t-1 goes.
// In the opposite row, t-1 and t-3 go while p-work stays for t-late, now listed after p-home.
INSTANTIATE_TEST_SUITE_P(
    Rules, Merge,
    ::testing::Values(
        MergeCase{"a_field_changed_by_the_save_only", nothing(), retitle("t-1", "Saved"),
                  retitle("t-1", "Saved")},
        MergeCase{"a_field_changed_by_the_store_only", retitle("t-1", "Stored"), nothing(),
                  retitle("t-1", "Stored")},
        MergeCase{"the_same_field_changed_on_both_sides_takes_the_save", retitle("t-1", "Stored"),
                  retitle("t-1", "Saved"), retitle("t-1", "Saved")},
        MergeCase{"different_fields_of_one_task_each_keep_their_change",
                  set_note("t-1", "Stored note"), retitle("t-1", "Saved"),
                  both(set_note("t-1", "Stored note"), retitle("t-1", "Saved"))},
        MergeCase{"changes_to_different_tasks_are_all_kept", tick("t-2", "2026-12-18T09:00:00Z"),
                  both(retitle("t-1", "Saved"), remove_task("t-3")),
                  both(tick("t-2", "2026-12-18T09:00:00Z"),
                       both(retitle("t-1", "Saved"), remove_task("t-3")))},
        MergeCase{"completion_is_one_field", tick("t-2", "2026-12-18T09:00:00Z"),
                  retitle("t-2", "Saved"),
                  both(tick("t-2", "2026-12-18T09:00:00Z"), retitle("t-2", "Saved"))},
        MergeCase{"completion_changed_on_both_sides_takes_the_save",
                  tick("t-2", "2026-12-18T09:00:00Z"), tick("t-2", "2026-12-18T10:00:00Z"),
                  tick("t-2", "2026-12-18T10:00:00Z")},
        MergeCase{"a_task_added_by_the_save", nothing(), add_task_at(1, new_task),
                  add_task_at(1, new_task)},
        MergeCase{"a_task_added_by_the_store_goes_after_its_neighbour_there",
                  add_task_at(2, other_task), nothing(), add_task_at(2, other_task)},
        MergeCase{"a_task_added_first_by_the_store_stays_first", add_task_at(0, other_task),
                  nothing(), add_task_at(0, other_task)},
        MergeCase{"tasks_added_on_both_sides_are_all_kept", add_task_at(2, other_task),
                  add_task_at(0, new_task),
                  both(add_task_at(0, new_task), add_task_at(3, other_task))},
        MergeCase{"deleted_by_the_store_and_unchanged_by_the_save", remove_task("t-3"), nothing(),
                  remove_task("t-3")},
        MergeCase{"deleted_by_the_save_and_unchanged_by_the_store", nothing(), remove_task("t-3"),
                  remove_task("t-3")},
        MergeCase{"deleted_by_the_store_but_changed_by_the_save_is_kept_with_the_change",
                  remove_task("t-3"), retitle("t-3", "Saved"), retitle("t-3", "Saved")},
        MergeCase{"deleted_by_the_save_but_changed_by_the_store_is_kept_with_the_change",
                  retitle("t-3", "Stored"), remove_task("t-3"), retitle("t-3", "Stored")},
        MergeCase{"deleted_on_both_sides", remove_task("t-3"), remove_task("t-3"),
                  remove_task("t-3")},
        MergeCase{"the_save_s_order_holds", retitle("t-4", "Stored"), move_task_to_end("t-1"),
                  both(retitle("t-4", "Stored"), move_task_to_end("t-1"))},
        MergeCase{"a_project_renamed_and_recoloured_on_each_side",
                  recolor_project("p-work", "#22aa66"), rename_project("p-work", "Office"),
                  both(recolor_project("p-work", "#22aa66"), rename_project("p-work", "Office"))},
        MergeCase{"a_project_added_on_each_side", add_project(project("p-stored", "Stored")),
                  add_project(project("p-saved", "Saved")),
                  both(add_project(project("p-stored", "Stored")),
                       add_project(project("p-saved", "Saved")))},
        MergeCase{
            "a_project_deleted_by_the_save_stays_while_the_store_added_a_task_to_it",
            add_task_at(4, task("t-late", "p-work", "Late")), remove_project("p-work"),
            both(remove_project("p-work"), both(add_project(project("p-work", "Work")),
                                                add_task_at(2, task("t-late", "p-work", "Late"))))},
        MergeCase{"a_project_deleted_by_the_store_stays_for_the_task_the_save_changed",
                  remove_project("p-work"), retitle("t-3", "Saved"),
                  both(remove_task("t-1"), retitle("t-3", "Saved"))},
        MergeCase{"a_project_deleted_on_one_side_and_unchanged_on_the_other_goes_with_its_tasks",
                  remove_project("p-home"), nothing(), remove_project("p-home")}),
    [](const ::testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.name); });

// A window that never loaded (nothing stored when it started) merges from an empty base: what
// each side has is kept, the save's first.
TEST(Merge, FromAnEmptyBaseEverythingIsKept) {
    AppData stored;
    stored.projects = {project("p-a", "A")};
    stored.tasks = {task("t-a", "p-a", "From the store")};
    AppData saved;
    saved.projects = {project("p-b", "B")};
    saved.tasks = {task("t-b", "p-b", "From the save")};
    // With an empty base, an id found on one side only counts as added there, not as deleted by
    // the other.
    const AppData merged = merge_workspaces({}, stored, saved);
    // The store's entries are expected ahead of the save's: p-a before p-b, and t-a before t-b.
    AppData expected;
    expected.projects = {project("p-a", "A"), project("p-b", "B")};
    expected.tasks = {task("t-a", "p-a", "From the store"), task("t-b", "p-b", "From the save")};
    EXPECT_EQ(merged, expected);
}

// Nothing changed elsewhere: the merge is the save itself, whatever it changed.
TEST(Merge, AnUnchangedStoreGivesTheSave) {
    // The steps leave t-new, t-1, t-4, t-3, so an edit, a deletion, an addition and a new order
    // must all come through together.
    AppData saved = base_workspace();
    retitle("t-1", "Saved")(saved);
    remove_task("t-2")(saved);
    add_task_at(0, new_task)(saved);
    move_task_to_end("t-3")(saved);
    EXPECT_EQ(merge_workspaces(base_workspace(), base_workspace(), saved), saved);
}

// The cases in contract/merge-cases.json, which the page's merge runs too, so that a window's
// rebase on the page and the merge of its save here keep to the same rules.
TEST(Merge, EveryCaseSharedWithThePageGivesItsMergedWorkspace) {
    // The elements read below point into memory the parser owns, so it must outlive the loop and
    // load nothing else meanwhile.
    simdjson::dom::parser parser;
    simdjson::dom::element fixture;
    ASSERT_EQ(parser.load(std::string(VELTROW_CONTRACT_DIR) + "/merge-cases.json").get(fixture),
              simdjson::SUCCESS);
    simdjson::dom::array cases;
    ASSERT_EQ(fixture["cases"].get_array().get(cases), simdjson::SUCCESS);
    // Without this, an empty list of cases would pass with nothing compared.
    ASSERT_GT(cases.size(), 0u);
    for (simdjson::dom::element row : cases) {
        std::string_view name;
        ASSERT_EQ(row["name"].get_string().get(name), simdjson::SUCCESS);
        SCOPED_TRACE(std::string(name));
        // The four workspaces of the case, each in the stored form.
        std::array<AppData, 4> sides;
        // The order must match the names the array is unpacked into after the loop.
        constexpr std::array<const char*, 4> keys = {"base", "stored", "saved", "merged"};
        for (std::size_t i = 0; i < keys.size(); ++i) {
            simdjson::dom::element side;
            ASSERT_EQ(row[keys[i]].get(side), simdjson::SUCCESS) << keys[i];
            // Turns the parsed element back into JSON text, which is what the decoder takes.
            auto decoded = decode_app_data(simdjson::minify(side));
            ASSERT_TRUE(decoded) << keys[i] << ": " << decoded.error();
            sides[i] = std::move(decoded).value();
        }
        const auto& [base, stored, saved, merged] = sides;
        // Compared as the stored form, so that a failure shows both workspaces.
        EXPECT_EQ(encode_app_data(merge_workspaces(base, stored, saved)), encode_app_data(merged));
    }
}

// A large workspace with changes on both sides merges whole and keeps every change; the time is
// shown for reference only (the benchmark measures it).
TEST(Merge, FiftyThousandTasksKeepEveryChange) {
    AppData base;
    base.projects = {project("p-0", "Zero"), project("p-1", "One")};
    for (int i = 0; i < 50000; ++i) {
        // Index and id number agree at first, t-100 at index 100, which the positions checked
        // below rely on.
        base.tasks.push_back(task("t-" + std::to_string(i), i % 2 ? "p-1" : "p-0",
                                  "Task number " + std::to_string(i)));
    }
    AppData stored = base;
    stored.tasks[100].title = "Stored";
    // Every later task moves down one place in the store's list, while the save still has t-200
    // unchanged, so the deletion must hold.
    stored.tasks.erase(stored.tasks.begin() + 200);
    AppData saved = base;
    saved.tasks[300].completed = true;
    saved.tasks[300].completed_at = "2026-12-18T09:00:00Z";
    saved.tasks.push_back(task("t-new", "p-0", "New"));
    const auto started = std::chrono::steady_clock::now();
    const AppData merged = merge_workspaces(base, stored, saved);
    const auto took = std::chrono::steady_clock::now() - started;
    // One task deleted and one added: 50000 - 1 + 1.
    ASSERT_EQ(merged.tasks.size(), 50000u);
    EXPECT_EQ(merged.tasks[100].title, "Stored");
    // With t-200 gone, t-201 takes index 200 and the completed t-300 moves to 299.
    EXPECT_EQ(merged.tasks[200].id, "t-201");
    EXPECT_TRUE(merged.tasks[299].completed);
    EXPECT_EQ(merged.tasks.back().id, "t-new");
    RecordProperty("merge_ms",
                   std::to_string(std::chrono::duration<double, std::milli>(took).count()));
}

}  // namespace
}  // namespace veltrow
