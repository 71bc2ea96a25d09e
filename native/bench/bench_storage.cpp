// Prints how long the two workspace commands take against a bare SQLite floor measured in the same
// run on the same rows: save_data (decode, then write what changed) against a plain
// prepared-statement replace of every row in one transaction, once for a save with one task
// ticked (a save's usual change) and once for a save in which every task changed; load_data (read
// + encode) against a plain select loop. Each figure is
// the median of interleaved repetitions. Then the command line's iCalendar export and add against
// its JSON export and import; `veltrow_bench --exchange` prints those alone.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "veltrow/channel/commands.h"
#include "veltrow/exchange/codec.h"
#include "veltrow/exchange/exchange.h"
#include "veltrow/page/start_snapshot.h"
#include "veltrow/records.h"
#include "veltrow/store/merge.h"
#include "veltrow/store/store.h"

namespace {

using Clock = std::chrono::steady_clock;
using veltrow::AppData;
using veltrow::Task;

// Builds the same workspace for the same task_count on every call: nothing is random or read from
// the clock, so repeated runs and the two sides of a comparison work on equal rows. There are 24
// projects whatever the count, and the varied fields follow from the index through remainders.
AppData make_workspace(int task_count) {
    AppData workspace;
    const int project_count = 24;
    const char* colors[] = {"#ff7a59", "#6f5cff", "#28b487", "#f4b63f", "#2f9bff", "#ff5c8a"};
    const char* priorities[] = {"low", "medium", "high"};
    for (int p = 0; p < project_count; ++p) {
        workspace.projects.push_back({"project-1765800000000-" + std::to_string(100000 + p),
                                      "Project number " + std::to_string(p),
                                      p % 2 ? "A description of what this project is about" : "",
                                      colors[p % 6], "2026-12-01T09:30:00.000Z"});
    }
    for (int t = 0; t < task_count; ++t) {
        veltrow::Task task;
        task.id = "task-1765800000000-" + std::to_string(100000 + t);
        // Tasks are dealt round the projects in turn, so task 25 goes to project 1. The id is
        // copied from an existing project, which keeps each task's reference valid when rows are
        // written with foreign keys on.
        task.project_id = workspace.projects[t % project_count].id;
        task.title = "Follow up on item " + std::to_string(t) + " with the team";
        task.note = t % 3 ? "Some notes: remember the \"details\", the dates and who asked.\n"
                            "A second line of notes for the curious reader."
                          : "";
        // Every fourth task has no due date. The day runs from 10 to 27, so it has two digits
        // without padding and exists in December: task 17 gets 2026-12-27 and task 18 starts again
        // at 2026-12-10.
        task.due_date = t % 4 ? "2026-12-" + std::to_string(10 + t % 18) : "";
        task.priority = priorities[t % 3];
        task.completed = t % 5 == 0;
        task.created_at = "2026-12-01T09:30:00.000Z";
        // The completion time is set only for completed tasks, those whose index divides by five.
        // The others keep an empty optional, which floor_save writes as NULL.
        if (task.completed) {
            task.completed_at = "2026-12-02T10:00:00.000Z";
        }
        workspace.tasks.push_back(std::move(task));
    }
    return workspace;
}

// Converts to floating-point milliseconds, so the fraction survives: 1,500 microseconds give 1.5,
// where an integer count would give 1.
double millis(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Sorts its own copy, so the caller's figures keep their order. It needs at least one value. For
// an even count it would give the upper of the two middle values, but the callers here collect odd
// counts: of 5 runs it takes index 2, the third smallest.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Opens a connection that the caller must close. SQLite keeps foreign key enforcement per
// connection, so it is switched on at each open. The busy timeout lets a statement wait up to five
// seconds for another connection's lock before it gives up, and NOMUTEX is enough because one
// thread uses the handle.
sqlite3* open_floor(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db,
                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    return db;
}

// SQLITE_STATIC tells SQLite to keep the pointer and make no copy, so the text must stay alive and
// unchanged until the parameter is bound again or the statement is finalized. Do not pass a
// temporary. Parameter numbers start at 1.
void bind(sqlite3_stmt* s, int i, const std::string& text) {
    sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

// The same rows written by a plain prepared-statement loop in one transaction, with foreign keys
// on as in the store (the constraint checks are part of the work, not overhead).
void floor_save(const std::string& path, const AppData& w) {
    sqlite3* db = open_floor(path);
    // Tasks are deleted before projects, and below projects are inserted before tasks, so at no
    // point does a task row name a project that is absent. The open transaction makes the whole
    // replacement one commit, where each row would otherwise pay for its own.
    sqlite3_exec(db, "BEGIN; DELETE FROM tasks; DELETE FROM projects;", nullptr, nullptr, nullptr);
    sqlite3_stmt* p = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO projects (id, name, description, color, created_at, position) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                       -1, &p, nullptr);
    for (std::size_t i = 0; i < w.projects.size(); ++i) {
        const auto& r = w.projects[i];
        bind(p, 1, r.id), bind(p, 2, r.name), bind(p, 3, r.description), bind(p, 4, r.color);
        // The index in the vector becomes the position column, which is what floor_load sorts by
        // to read the rows back in order.
        bind(p, 5, r.created_at), sqlite3_bind_int64(p, 6, static_cast<sqlite3_int64>(i));
        // The reset makes the statement ready to run again but leaves its bindings in place, so
        // each pass has to bind every parameter or the row would inherit a value from the one
        // before.
        sqlite3_step(p), sqlite3_reset(p);
    }
    sqlite3_finalize(p);
    sqlite3_stmt* t = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO tasks (id, project_id, title, note, due_date, priority, "
                       "completed, created_at, completed_at, position) VALUES (?1, ?2, ?3, ?4, ?5, "
                       "?6, ?7, ?8, ?9, ?10)",
                       -1, &t, nullptr);
    for (std::size_t j = 0; j < w.tasks.size(); ++j) {
        const auto& r = w.tasks[j];
        bind(t, 1, r.id), bind(t, 2, r.project_id), bind(t, 3, r.title), bind(t, 4, r.note);
        bind(t, 5, r.due_date), bind(t, 6, r.priority), sqlite3_bind_int(t, 7, r.completed);
        bind(t, 8, r.created_at);
        // The explicit NULL matters because of those kept bindings: without it, an open task that
        // follows a completed one would be stored with that task's completion time. The cast to
        // void gives both arms of the conditional the same type, since bind returns nothing.
        r.completed_at ? bind(t, 9, *r.completed_at) : (void)sqlite3_bind_null(t, 9);
        sqlite3_bind_int64(t, 10, static_cast<sqlite3_int64>(j));
        sqlite3_step(t), sqlite3_reset(t);
    }
    sqlite3_finalize(t);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// A plain select loop that copies every column into owned texts.
std::size_t floor_load(const std::string& path) {
    sqlite3* db = open_floor(path);
    std::size_t rows = 0;
    for (const char* sql :
         {"SELECT id, name, description, color, created_at FROM projects ORDER BY position",
          "SELECT id, project_id, title, note, due_date, priority, completed, created_at, "
          "completed_at FROM tasks ORDER BY position"}) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
        // The copies stay in memory until the query's last row has been read, so the floor also
        // pays for holding a whole table of owned texts and not only for stepping through it.
        std::vector<std::string> texts;
        while (sqlite3_step(s) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(s); ++c) {
                // The text is asked for before its byte count, because asking can convert the
                // column, as it does for the integer completed, and the count then describes the
                // converted text. A NULL column gives a null pointer and a count of 0, which
                // becomes an empty string.
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
                texts.emplace_back(text ? text : "", sqlite3_column_bytes(s, c));
            }
            ++rows;
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    // The count covers both tables, so the caller can check that the floor really read everything
    // it was timed on.
    return rows;
}

void report(const char* what, int tasks, double ours, double floor, double target) {
    // The ratio is our time over the floor's, so 12 ms against 10 ms prints 1.200. The target is
    // only printed beside it: a figure above the target does not change the exit status.
    std::printf("%-30s %7d tasks  %9.2f ms  floor %9.2f ms  ratio %.3f  (target <= %.2f)\n", what,
                tasks, ours, floor, ours / floor, target);
}

// Writes the workspace in `file` (its exchange JSON) with the floor loop and prints the median
// time, for the app benchmark's end-to-end save figure.
int floor_save_file(const char* file) {
    std::FILE* in = std::fopen(file, "rb");
    if (in == nullptr) {
        std::fprintf(stderr, "cannot read %s\n", file);
        return 1;
    }
    std::string json;
    char buffer[65536];
    // A read that returns 0 bytes ends the loop. Only the n bytes just read are appended, since
    // the last block is usually shorter than the buffer.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
        json.append(buffer, n);
    std::fclose(in);
    auto workspace = veltrow::decode_app_data(json);
    if (!workspace) {
        std::fprintf(stderr, "%s\n", workspace.error().c_str());
        return 1;
    }
    // mkdtemp replaces the X characters in place with a unique name, so the pattern has to be a
    // writable array and not a pointer to a literal.
    char pattern[] = "/tmp/veltrow-floor-XXXXXX";
    const std::filesystem::path root = mkdtemp(pattern);
    // The lookup holds root by reference, so root must outlive it and whatever still calls it.
    const veltrow::DataDirectoryLookup lookup = [&]() -> veltrow::Result<std::filesystem::path> {
        return root / veltrow::application_id;
    };
    // The store creates the schema; the floor then replaces the rows.
    veltrow::StoreSession session;
    // The command's result has two layers: the outer one is empty when the command was declined,
    // and the inner one holds either the value or an error. Both must be checked, in this order,
    // before the value is used.
    if (auto created = veltrow::run_workspace_command({"load_data", "{}"}, lookup, session);
        !created || !*created) {
        std::fprintf(stderr, "could not create the floor database\n");
        return 1;
    }
    // The floor opens this path directly, so the folder and file name here must match the ones the
    // store uses. Otherwise floor_save would open a new, empty database without the tables it
    // writes to.
    const std::string database = (root / veltrow::application_id / "veltrow.sqlite3").string();
    std::vector<double> runs;
    // Run -1 does the work without recording its time, so that first-use costs stay out of the
    // figures. Seven times are kept, and the median is the fourth smallest.
    for (int run = -1; run < 7; ++run) {
        const auto start = Clock::now();
        floor_save(database, workspace.value());
        if (run >= 0)
            runs.push_back(millis(Clock::now() - start));
    }
    // The bare number is all that goes to standard output, and messages go to standard error, so
    // another program can read the figure directly.
    std::printf("%.2f\n", median(runs));
    std::filesystem::remove_all(root);
    return 0;
}

// The command line's exchange of a 10,000-task workspace: the iCalendar export and --add
// against the JSON export and --import of the same workspace. Exports read the same store;
// each import or add goes into a new, empty store, so neither takes a backup. Prints the medians
// and their ratios; 0 when every export and add succeeded.
int exchange_bench(const veltrow::DataDirectoryLookup& lookup, const std::filesystem::path& root) {
    const AppData workspace = make_workspace(10000);
    veltrow::StoreSession writer;
    if (auto saved = veltrow::save_stored_workspace(lookup, workspace, writer); !saved) {
        std::fprintf(stderr, "save failed: %s\n", saved.error().c_str());
        return 1;
    }
    // A fixed time is passed to every iCalendar export, so the output does not depend on when the
    // benchmark runs.
    const std::time_t now = 1773144000;
    const std::filesystem::path json_file = root / "exchange.json";
    const std::filesystem::path ics_file = root / "exchange.ics";
    std::vector<double> json_export, ics_export, json_import, ics_add;
    std::size_t json_size = 0, ics_size = 0;
    for (int run = -1; run < 9; ++run) {
        auto start = Clock::now();
        auto json = veltrow::export_workspace(lookup, veltrow::ExportFormat::json);
        const double json_export_ms = millis(Clock::now() - start);
        start = Clock::now();
        auto ics =
            veltrow::export_workspace(lookup, veltrow::ExportFormat::icalendar, "bench", now);
        const double ics_export_ms = millis(Clock::now() - start);
        if (!json || !ics) {
            std::fprintf(stderr, "export failed\n");
            return 1;
        }
        json_size = json.value().size(), ics_size = ics.value().size();
        // The two files are written once, in the unrecorded run, and outside the timed stretches.
        // Every import and add after that reads the same bytes.
        if (run < 0) {
            std::FILE* out = std::fopen(json_file.string().c_str(), "wb");
            std::fwrite(json.value().data(), 1, json_size, out);
            std::fclose(out);
            out = std::fopen(ics_file.string().c_str(), "wb");
            std::fwrite(ics.value().data(), 1, ics_size, out);
            std::fclose(out);
        }
        // Adding 1 turns run -1 into folder exchange-0. The two lookups below hold this path by
        // reference and give separate folders under it, so the import and the add never meet in
        // one store.
        const std::filesystem::path fresh = root / ("exchange-" + std::to_string(run + 1));
        const veltrow::DataDirectoryLookup json_store =
            [&]() -> veltrow::Result<std::filesystem::path> { return fresh / "json"; };
        const veltrow::DataDirectoryLookup ics_store =
            [&]() -> veltrow::Result<std::filesystem::path> { return fresh / "ics"; };
        veltrow::StoreSession importer, adder;
        start = Clock::now();
        auto imported = veltrow::import_workspace(json_store, json_file, importer);
        const double json_import_ms = millis(Clock::now() - start);
        start = Clock::now();
        auto added = veltrow::add_icalendar_file(ics_store, ics_file, adder);
        const double ics_add_ms = millis(Clock::now() - start);
        // An add that succeeds but takes fewer than all 10,000 tasks also counts as a failure,
        // since its time would be for less work than the import did. The tests run from left to
        // right, so the value is only read once the add is known to have succeeded.
        if (!imported || !added || added.value().added != workspace.tasks.size()) {
            std::fprintf(stderr, "import or add failed: %s\n",
                         !imported ? imported.error().c_str()
                         : !added  ? added.error().c_str()
                                   : "not every task was added");
            return 1;
        }
        // The stores are removed after both clocks have been read, so the clean-up is not timed
        // and the folders do not pile up from run to run.
        std::filesystem::remove_all(fresh);
        if (run >= 0) {
            json_export.push_back(json_export_ms), ics_export.push_back(ics_export_ms);
            json_import.push_back(json_import_ms), ics_add.push_back(ics_add_ms);
        }
    }
    std::printf("-- exchange, 10000 tasks: %.2f MB of JSON, %.2f MB of iCalendar\n",
                json_size / 1e6, ics_size / 1e6);
    std::printf("--export .ics %9.2f ms  --export .json %9.2f ms  ratio %.3f  (target <= 2)\n",
                median(ics_export), median(json_export), median(ics_export) / median(json_export));
    std::printf("--add .ics    %9.2f ms  --import .json %9.2f ms  ratio %.3f  (target <= 2)\n",
                median(ics_add), median(json_import), median(ics_add) / median(json_import));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // This mode makes its own temporary folder, so it returns before the one below is created.
    if (argc == 3 && std::string(argv[1]) == "--floor-save")
        return floor_save_file(argv[2]);
    const bool exchange_only = argc == 2 && std::string(argv[1]) == "--exchange";
    char pattern[] = "/tmp/veltrow-bench-XXXXXX";
    const std::filesystem::path root = mkdtemp(pattern);
    const veltrow::DataDirectoryLookup lookup = [&]() -> veltrow::Result<std::filesystem::path> {
        return root / veltrow::application_id;
    };
    if (exchange_only) {
        const int failed = exchange_bench(lookup, root);
        std::filesystem::remove_all(root);
        return failed;
    }
    // The store and the floor work on this same file in turn, so both meet the same schema and the
    // same disk.
    const std::string database = (root / veltrow::application_id / "veltrow.sqlite3").string();
    veltrow::StoreSession session;

    std::printf("Workspace storage (median of interleaved runs, same database file)\n");
    for (const int tasks : {1000, 10000, 100000}) {
        AppData workspace = make_workspace(tasks);
        // The largest workspace gets fewer runs to keep the total time down. Both counts are odd,
        // so the median is a real middle value.
        const int runs = tasks >= 100000 ? 5 : 11;
        std::vector<double> tick, tick_floor, every, every_floor, load, load_floor;
        std::size_t encoded_size = 0;
        // Saves `workspace` through the command and then with the floor loop; gives both times.
        const auto timed_save = [&](double& ours, double& floor) {
            // The arguments are encoded before the clock starts, because that is the page's share
            // of a save. What is timed is the command alone, from the JSON text to the finished
            // write.
            const std::string args = "{\"data\":" + veltrow::encode_app_data(workspace) + "}";
            auto start = Clock::now();
            auto saved = veltrow::run_workspace_command({"save_data", args}, lookup, session);
            ours = millis(Clock::now() - start);
            if (!saved || !*saved) {
                std::fprintf(stderr, "save_data failed: %s\n",
                             saved ? saved->error().c_str() : "declined");
                return false;
            }
            start = Clock::now();
            // The floor's time includes opening and closing its own connection, while the command
            // reuses the session it is given.
            floor_save(database, workspace);
            floor = millis(Clock::now() - start);
            // The floor wrote the same rows, not through a save: the session loads them again,
            // so that its next save finds the store as it last saw it.
            return static_cast<bool>(
                veltrow::run_workspace_command({"load_data", "{}"}, lookup, session));
        };
        for (int run = -1; run < runs; ++run) {  // run -1 warms the file and the page cache
            // One task ticked, or reopened, as a click on its check button changes it.
            Task& ticked =
                workspace.tasks[static_cast<std::size_t>(run + 1) % workspace.tasks.size()];
            // A different task flips in each run, starting with task 0 in the unrecorded one. That
            // task begins completed and is reopened, and task 1 is then ticked in run 0. The
            // completion time follows the flag, so the two fields always agree.
            ticked.completed = !ticked.completed;
            ticked.completed_at = ticked.completed
                                      ? std::optional<std::string>("2026-12-18T12:00:00.000Z")
                                      : std::nullopt;
            double tick_ms = 0, tick_floor_ms = 0, every_ms = 0, every_floor_ms = 0;
            if (!timed_save(tick_ms, tick_floor_ms)) {
                return 1;
            }
            // Every task changed: each title gains or loses a mark.
            for (Task& t : workspace.tasks) {
                // The mark alternates: the unrecorded run adds it to every title, run 0 takes it
                // off again, and so on. Each title therefore differs from the stored one every
                // time, while the workspace does not grow with the number of runs.
                t.title =
                    t.title.ends_with('*') ? t.title.substr(0, t.title.size() - 1) : t.title + "*";
            }
            if (!timed_save(every_ms, every_floor_ms)) {
                return 1;
            }
            auto start = Clock::now();
            auto loaded = veltrow::run_workspace_command({"load_data", "{}"}, lookup, session);
            const double load_ms = millis(Clock::now() - start);
            if (!loaded || !*loaded) {
                std::fprintf(stderr, "load_data failed\n");
                return 1;
            }
            encoded_size = loaded->value().size();
            start = Clock::now();
            const std::size_t rows = floor_load(database);
            const double load_floor_ms = millis(Clock::now() - start);
            // A workspace of 1,000 tasks must give 1,024 rows, with its 24 projects. Any other
            // count means that the floor timed a different amount of work.
            if (rows != workspace.projects.size() + workspace.tasks.size()) {
                std::fprintf(stderr, "floor read %zu rows\n", rows);
                return 1;
            }
            if (run >= 0) {
                tick.push_back(tick_ms), tick_floor.push_back(tick_floor_ms);
                every.push_back(every_ms), every_floor.push_back(every_floor_ms);
                load.push_back(load_ms), load_floor.push_back(load_floor_ms);
            }
        }
        std::printf("-- %d tasks, %.2f MB of JSON\n", tasks, encoded_size / 1e6);
        std::printf(
            "save_data: decode, then write what changed; floor: a bare replace of every "
            "row\n");
        report("save_data, one task ticked", tasks, median(tick), median(tick_floor), 1.5);
        report("save_data, every task changed", tasks, median(every), median(every_floor), 1.5);
        report("load_data", tasks, median(load), median(load_floor), 1.5);
    }

    // A window's save merged with what others stored since it loaded: the merge alone, against
    // the save that writes its result.
    std::printf("-- a save merged with changes made elsewhere (a few on each side)\n");
    for (const int tasks : {10000, 50000}) {
        const AppData base = make_workspace(tasks);
        AppData stored = base;
        // For 10,000 tasks this renames the task at index 3,333, and the next line removes the one
        // at index 5,000. The two sides thus touch different tasks, and the removal leaves the
        // renamed task's index as it was.
        stored.tasks[static_cast<std::size_t>(tasks / 3)].title += " (elsewhere)";
        stored.tasks.erase(stored.tasks.begin() + tasks / 2);
        AppData saved = base;
        saved.tasks[static_cast<std::size_t>(tasks / 4)].completed = true;
        saved.tasks.push_back(saved.tasks.front());
        // The appended task is a copy of the first one, so it needs an id of its own to count as a
        // new task. It keeps the project of the original, which exists.
        saved.tasks.back().id += "-new";
        veltrow::StoreSession merging;
        std::vector<double> merge_runs, save_runs;
        for (int run = -1; run < 7; ++run) {
            auto start = Clock::now();
            const AppData merged = veltrow::merge_workspaces(base, stored, saved);
            const double merge_ms = millis(Clock::now() - start);
            start = Clock::now();
            auto written = veltrow::save_stored_workspace(lookup, merged, merging);
            const double save_ms = millis(Clock::now() - start);
            if (!written) {
                std::fprintf(stderr, "save failed: %s\n", written.error().c_str());
                return 1;
            }
            if (run >= 0)
                merge_runs.push_back(merge_ms), save_runs.push_back(save_ms);
        }
        std::printf("merge %7d tasks  %9.2f ms  save %9.2f ms  ratio %.3f  (target <= 0.10)\n",
                    tasks, median(merge_runs), median(save_runs),
                    median(merge_runs) / median(save_runs));
    }

    // The daily backup: a changing save on a new day copies the database first. Each is followed
    // by a changing save on the same day, which takes no backup; both replace the other workspace.
    {
        const AppData one = make_workspace(10000);
        AppData other = one;
        other.tasks.front().title += " (changed)";
        const AppData* stored = &one;
        // Each call switches to the other of two workspaces that differ in one title, so every
        // save has something to write. The loop calls it twice per run: the save on a new day
        // always writes other, and the one after it always writes one.
        const auto changed = [&]() -> const AppData& {
            stored = stored == &one ? &other : &one;
            return *stored;
        };
        veltrow::StoreSession daily;
        std::time_t today = 1773144000;
        // The session takes the time from this function in place of the real clock. It holds today
        // by reference, so raising that variable in the loop moves the session on to the next day.
        daily.now = [&] { return today; };
        if (auto first = veltrow::save_stored_workspace(lookup, *stored, daily); !first) {
            std::fprintf(stderr, "save failed: %s\n", first.error().c_str());
            return 1;
        }
        std::vector<double> with_backup, without_backup;
        for (int run = -1; run < 9; ++run) {
            // The day advances once per run, before the first of the two saves, so the second
            // falls on the same day.
            today += 24 * 60 * 60;
            auto start = Clock::now();
            auto backed_up = veltrow::save_stored_workspace(lookup, changed(), daily);
            const double backup_ms = millis(Clock::now() - start);
            start = Clock::now();
            auto plain = veltrow::save_stored_workspace(lookup, changed(), daily);
            const double plain_ms = millis(Clock::now() - start);
            if (!backed_up || !plain) {
                // The message comes from the first save if that failed, and otherwise from the
                // second.
                std::fprintf(stderr, "save failed: %s\n",
                             (!backed_up ? backed_up : plain).error().c_str());
                return 1;
            }
            if (run >= 0)
                with_backup.push_back(backup_ms), without_backup.push_back(plain_ms);
        }
        std::printf("-- daily backup, 10000 tasks\n");
        std::printf("first changing save of a day %9.2f ms, any other save %9.2f ms, ratio %.3f\n",
                    median(with_backup), median(without_backup),
                    median(with_backup) / median(without_backup));
    }

    // The first start: load_data on a missing store creates it and seeds the offered workspace.
    // The floor makes a new WAL database with one table and writes the same number of rows in one
    // transaction, with SQLite's default settings.
    {
        const AppData seed = make_workspace(6);
        const std::string args = "{\"initialData\":" + veltrow::encode_app_data(seed) + "}";
        std::vector<double> ours, floor;
        for (int run = -1; run < 11; ++run) {
            // Every run needs a folder that does not exist yet, because load_data only creates and
            // seeds a store where it finds none. Using one twice would time an ordinary load.
            const std::filesystem::path fresh = root / ("first-" + std::to_string(run + 1));
            const veltrow::DataDirectoryLookup fresh_lookup =
                [&]() -> veltrow::Result<std::filesystem::path> { return fresh / "store"; };
            veltrow::StoreSession first;
            auto start = Clock::now();
            auto created = veltrow::run_workspace_command({"load_data", args}, fresh_lookup, first);
            const double ours_ms = millis(Clock::now() - start);
            if (!created || !*created) {
                std::fprintf(stderr, "first load_data failed\n");
                return 1;
            }
            // SQLite creates a missing database file but not its folder, so the folder is made
            // first, outside the timed stretch.
            std::filesystem::create_directories(fresh / "floor");
            start = Clock::now();
            sqlite3* db = nullptr;
            sqlite3_open((fresh / "floor" / "floor.sqlite3").string().c_str(), &db);
            sqlite3_exec(db,
                         "PRAGMA journal_mode = WAL; BEGIN; "
                         "CREATE TABLE rows (id TEXT PRIMARY KEY, body TEXT NOT NULL);",
                         nullptr, nullptr, nullptr);
            sqlite3_stmt* insert = nullptr;
            sqlite3_prepare_v2(db, "INSERT INTO rows VALUES (?1, ?2)", -1, &insert, nullptr);
            for (const auto& task : seed.tasks) {
                sqlite3_bind_text(insert, 1, task.id.c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_text(insert, 2, task.title.c_str(), -1, SQLITE_STATIC);
                sqlite3_step(insert);
                sqlite3_reset(insert);
            }
            sqlite3_finalize(insert);
            sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
            // Closing is timed as well: when the last connection to a WAL database closes, SQLite
            // normally copies the log back into the main file and removes it.
            sqlite3_close(db);
            const double floor_ms = millis(Clock::now() - start);
            if (run >= 0)
                ours.push_back(ours_ms), floor.push_back(floor_ms);
        }
        std::printf("-- first start\n");
        std::printf("load_data creating and seeding a store %9.2f ms  floor %9.2f ms  ratio %.3f\n",
                    median(ours), median(floor), median(ours) / median(floor));
    }
    // Serving the index document with a start snapshot of a 1,000-task workspace: reading the
    // file, checking it whole, reading the store's recorded fingerprint and putting it into the
    // document, against handing on the document as it is.
    {
        const AppData workspace = make_workspace(1000);
        veltrow::StoreSession window;
        // The store is given the very workspace that the snapshot below is made from, so that the
        // two agree when the snapshot is checked.
        if (!veltrow::save_stored_workspace(lookup, workspace, window)) {
            std::fprintf(stderr, "save failed\n");
            return 1;
        }
        // The day is worked out once and used both to make the snapshot and to take it, so a run
        // that passes midnight still asks for the day it was made for. The version text has to be
        // the same in both calls too.
        const std::string today = veltrow::local_day(std::time(nullptr));
        // About what a start screen's markup weighs with its rows in view.
        const std::string html(120000, 'x');
        auto snapshot = veltrow::make_start_snapshot(html, workspace, today, 780, "bench+0", today);
        const std::filesystem::path cache = root / "cache";
        if (!snapshot || !veltrow::write_start_snapshot(cache, snapshot.value())) {
            std::fprintf(stderr, "the snapshot could not be kept\n");
            return 1;
        }
        const std::string index =
            "<!doctype html><html><head><script type=\"module\" src=\"/a.js\"></script></head>"
            "<body><div id=\"root\"></div></body></html>";
        std::vector<double> with, without;
        for (int run = -1; run < 21; ++run) {
            auto start = Clock::now();
            auto taken = veltrow::take_start_snapshot(cache, lookup, today, "bench+0");
            // A snapshot that was not taken leaves served empty as well, so the one test below
            // covers both steps failing.
            auto served = taken ? veltrow::index_with_start_snapshot(index, *taken) : std::nullopt;
            const double with_ms = millis(Clock::now() - start);
            if (!served) {
                std::fprintf(stderr, "the snapshot was not served\n");
                return 1;
            }
            start = Clock::now();
            std::string plain = index;
            // Reading plain gives the copy a visible use, so the compiler has less room to drop
            // it. The index is never empty, so the term adds 0 to the time.
            const double without_ms = millis(Clock::now() - start) + (plain.empty() ? 1 : 0);
            if (run >= 0)
                with.push_back(with_ms), without.push_back(without_ms);
        }
        std::printf("-- index document with a start snapshot, 1000 tasks (%.2f MB file)\n",
                    static_cast<double>(
                        std::filesystem::file_size(cache / veltrow::start_snapshot_file_name)) /
                        1e6);
        // The cost is given as a difference and not a ratio, because copying a short string takes
        // next to no time and dividing by it would give a huge, unsteady number.
        std::printf("serving it adds %9.2f ms  (target <= 2 ms)\n", median(with) - median(without));
    }

    // The exchange runs last on the same store, which it first overwrites with its own 10,000
    // tasks. Its result becomes the exit status, and the folder is removed whether it succeeded or
    // not.
    const int failed = exchange_bench(lookup, root);
    std::filesystem::remove_all(root);
    return failed;
}
