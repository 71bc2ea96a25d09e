/*
 * Turns the program's arguments into a `CommandLine` and carries out the actions that need no
 * window. Parsing is driven by two tables, one of options that choose the action and one of
 * options that shape it, and the shaping values are applied after the whole line has been read.
 * `run_without_window` then dispatches on the action, to the export, import and add helpers here
 * or to commands defined elsewhere, and turns an exception into a failure line and exit status.
 * Results go to `out` and failures to `err`. An export to a path is written to a neighbouring file
 * first and renamed into place.
 */
#include "veltrow/cli/command_line.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "veltrow/escaping.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <system_error>

#include "veltrow/exchange/exchange.h"

namespace veltrow {
namespace {

constexpr std::string_view see_help = " (see veltrow --help)";

// An option that chooses what the program does; one of them at most.
struct ActionOption {
    std::string_view name;
    Action action;
    std::string_view value;  // what follows it (PATH, TITLE, ID), or empty when nothing does
};

// `parse_command_line` compares the third column with "PATH", "TITLE" and "ID" to decide where the
// value is stored, and quotes it in the "needs a" error. A row with a new value name therefore
// needs a branch there too, or its value is read and then lost.
constexpr ActionOption action_options[] = {
    {"--help", Action::help, ""},
    {"-h", Action::help, ""},
    {"--version", Action::version, ""},
    {"--export", Action::export_workspace, "PATH"},
    {"--import", Action::import_workspace, "PATH"},
    {"--add", Action::add_tasks, "PATH"},
    {"--new", Action::new_task, "TITLE"},
    {"--list", Action::list_tasks, ""},
    {"--complete", Action::complete_task, "ID"},
    {"--reopen", Action::reopen_task, "ID"},
    {"--projects", Action::list_projects, ""},
};

// An option that shapes an action, and the actions it goes with.
enum class Shaping { format, project, due, priority, note, search, open, done, automation };

struct ShapingOption {
    std::string_view name;
    Shaping shaping;
    std::string_view value;  // what follows it, or empty when nothing does
    // This refers to an array and does not own it. The arrays last as long as the table because
    // they are written in place in its initializer.
    std::initializer_list<Action> actions;
    // Used for wording alone; the check reads `actions`, so the two have to be changed together.
    std::string_view goes_with;  // the actions, as the usage error names them
};

// The parser compares rows by address to find an option given twice, so each option needs exactly
// one row. No action option selects `open_window`, so `--automation` is refused as soon as any
// action option is given.
const ShapingOption shaping_options[] = {
    {"--format",
     Shaping::format,
     "FORMAT",
     {Action::export_workspace, Action::list_tasks},
     "--export or --list"},
    {"--project",
     Shaping::project,
     "NAME",
     {Action::new_task, Action::list_tasks},
     "--new or --list"},
    {"--due", Shaping::due, "DAY", {Action::new_task, Action::list_tasks}, "--new or --list"},
    {"--priority", Shaping::priority, "PRIORITY", {Action::new_task}, "--new"},
    {"--note", Shaping::note, "TEXT", {Action::new_task}, "--new"},
    {"--search", Shaping::search, "TEXT", {Action::list_tasks}, "--list"},
    {"--open", Shaping::open, "", {Action::list_tasks}, "--list"},
    {"--done", Shaping::done, "", {Action::list_tasks}, "--list"},
    {"--automation", Shaping::automation, "", {Action::open_window}, "the window"},
};

// The text is printed as it stands, so a caller that quotes what the person typed has to escape
// control characters first.
Failure usage_error(const std::string& text) {
    return Failure{"veltrow: " + text + std::string(see_help)};
}

// Puts the value of a shaping option into `command`, once the action is known; a usage error
// when the value is not one the option takes.
Result<void> shape(CommandLine& command, Shaping shaping, std::string value) {
    // The caller has already matched the option to the action. The cases rely on that and do not
    // check it again.
    switch (shaping) {
        case Shaping::format:
            // The one option whose accepted values depend on the action: here text or json, and in
            // the other branch, which can only be an export, ics or json.
            if (command.action == Action::list_tasks) {
                if (value != "text" && value != "json") {
                    return usage_error("--format takes text or json with --list");
                }
                command.list.format = value == "json" ? ListFormat::json : ListFormat::text;
            } else {
                if (value != "ics" && value != "json") {
                    return usage_error("--format takes ics or json");
                }
                // Set only when `--format` was given. Otherwise it stays without a value and
                // `export_to` picks the format from the path.
                command.format = value == "ics" ? ExportFormat::icalendar : ExportFormat::json;
            }
            break;
        case Shaping::project:
            // `--new` and `--list` share this option, so the name goes to both requests and the
            // chosen action reads its own. The copy has to come before the move on the next line,
            // which leaves `value` unspecified.
            command.new_task.project = value;
            command.list.query.project = std::move(value);
            break;
        case Shaping::due:
            // Kept as typed, with no check here, because the two actions accept different words:
            // the usage text lists overdue for `--list` but not for `--new`.
            command.due = std::move(value);
            break;
        case Shaping::priority:
            if (value != "low" && value != "medium" && value != "high") {
                return usage_error("--priority takes low, medium or high");
            }
            command.new_task.priority = std::move(value);
            break;
        case Shaping::note:
            command.new_task.note = std::move(value);
            break;
        case Shaping::search:
            command.list.query.search = std::move(value);
            break;
        case Shaping::open:
            command.list.query.status = StatusFilter::open;
            break;
        case Shaping::done:
            command.list.query.status = StatusFilter::done;
            break;
        case Shaping::automation:
            command.automation = true;
            break;
    }
    return {};
}

std::string counted(std::size_t count, std::string_view one, std::string_view many) {
    // Zero takes the plural: 0 gives "0 tasks", 1 gives "1 task" and 2 gives "2 tasks".
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string summary(const AppData& workspace) {
    return counted(workspace.projects.size(), "project", "projects") + " and " +
           counted(workspace.tasks.size(), "task", "tasks");
}

// A file opened for writing, closed when it goes away.
class OutputFile {
  public:
    explicit OutputFile(const std::filesystem::path& path) {
#ifdef _WIN32
        // Binary mode keeps the bytes as given. Text mode would write each "\n" as "\r\n" and so
        // double the carriage return in iCalendar text, whose lines already end in CRLF.
        descriptor_ =
            _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
        // Truncating lets a partial file left by an interrupted run be reused. The umask narrows
        // mode 0666, as for an ordinary new file, and O_CLOEXEC keeps the descriptor out of
        // programs the process may start.
        descriptor_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
#endif
    }
    // The object owns its descriptor; a copy would close the same number a second time, when it
    // might already belong to another file.
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() {
        close();
    }

    bool is_open() const {
        return descriptor_ >= 0;
    }

    // Writes all of `text`; false with errno set when the system refuses.
    bool write_all(std::string_view text) {
        // One call may take fewer bytes than it was offered, so the loop goes on with the rest: if
        // 4 of 10 bytes are written, the next call is given the remaining 6.
        while (!text.empty()) {
            // At most 1 GiB a call, so the size fits the `unsigned` that `_write` takes and its
            // count fits the `int` it returns. A text of 2.5 GiB is offered as 1, 1 and 0.5 GiB
            // when each call takes all it is given.
            const std::size_t chunk = std::min<std::size_t>(text.size(), 1 << 30);
#ifdef _WIN32
            const int written = _write(descriptor_, text.data(), static_cast<unsigned>(chunk));
#else
            const ssize_t written = ::write(descriptor_, text.data(), chunk);
            // A signal arrived before anything was written. Nothing has been lost, so the same
            // chunk is tried again instead of failing the export.
            if (written < 0 && errno == EINTR) {
                continue;
            }
#endif
            if (written < 0) {
                return false;
            }
            text.remove_prefix(static_cast<std::size_t>(written));
        }
        return true;
    }

    // Asks the system to put what was written on the disk before it answers.
    bool flush_to_disk() {
#ifdef _WIN32
        return _commit(descriptor_) == 0;
#else
        return ::fsync(descriptor_) == 0;
#endif
    }

    bool close() {
        // Closing twice is harmless: `write_file` closes explicitly to see the result, and the
        // destructor then finds nothing left to do.
        if (descriptor_ < 0) {
            return true;
        }
#ifdef _WIN32
        const int closed = _close(descriptor_);
#else
        const int closed = ::close(descriptor_);
#endif
        // Cleared even when the close failed, since the number must not be closed again; on Linux
        // it is released in that case as well.
        descriptor_ = -1;
        return closed == 0;
    }

  private:
    int descriptor_ = -1;
};

// Makes a rename inside `directory` survive a power cut, as the file's own sync makes its content
// survive. Windows has no such call for a folder; its rename is journaled by the file system.
void flush_directory(const std::filesystem::path& directory) {
#ifndef _WIN32
    // A bare name such as "tasks.json" has an empty parent path, which stands for the current
    // directory.
    const int descriptor =
        ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Failures are ignored here. The rename has already happened, so the new file is in place and
    // the export is not reported as failed over this.
    if (descriptor >= 0) {
        ::fsync(descriptor);
        ::close(descriptor);
    }
#else
    (void)directory;
#endif
}

// Writes beside the target, puts the file on the disk and renames, so an export that fails
// half-way, or a power cut after it, never leaves a cut file where a good one stood.
Result<void> write_file(const std::filesystem::path& path, const std::string& text) {
    // For "out.json" this is "out.json.partial". Being in the same directory keeps both names on
    // one file system as a rule, which the rename needs because it cannot move content between
    // two.
    std::filesystem::path partial = path;
    partial += ".partial";
    {
        OutputFile file(partial);
        if (!file.is_open()) {
            return Failure{std::strerror(errno)};
        }
        // The order matters: the content has to be on the disk before the rename gives it the
        // final name. The close is checked too, since some file systems report a write error only
        // then.
        if (!file.write_all(text) || !file.flush_to_disk() || !file.close()) {
            // Saved at once, because the close and the removal below may overwrite errno and the
            // message would then name the wrong cause.
            const int error = errno;
            // Closed before the removal, since Windows refuses to delete a file that is still open
            // this way. If the failing step was the close itself, this does nothing.
            file.close();
            std::error_code ignored;
            std::filesystem::remove(partial, ignored);
            return Failure{std::strerror(error)};
        }
    }
    std::error_code error;
    // An existing file at `path` is replaced in one step, so a reader finds the old content or the
    // new. By now the block above has closed the partial file, which Windows requires for a
    // rename.
    std::filesystem::rename(partial, path, error);
    if (error) {
        // A separate code, so that the outcome of the cleanup does not replace the rename error
        // reported on the next line.
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        return Failure{error.message()};
    }
    flush_directory(path.parent_path());
    return {};
}

// "1 alarm", "2 alarms" and the like, joined as a person lists them: "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            text += i + 1 == items.size() ? " and " : ", ";
        }
        text += items[i];
    }
    return text;
}

// The result line of an add: what was added, then what the workspace could not hold as it was.
std::string added_line(const AddedTasks& added, const std::string& shown) {
    // Parts with a zero count are left out. Three tasks, one new project, two tasks already there
    // and one event from a.ics give "veltrow: added 3 tasks (1 new project) from a.ics; 2 already
    // present; skipped 1 event".
    std::string line = "veltrow: added " + counted(added.added, "task", "tasks");
    if (added.new_projects > 0) {
        line += " (" + counted(added.new_projects, "new project", "new projects") + ")";
    }
    line += " from " + shown;
    if (added.already_present > 0) {
        line += "; " + std::to_string(added.already_present) + " already present";
    }
    const IcalendarLosses& losses = added.losses;
    std::vector<std::string> skipped;
    if (losses.events > 0) {
        skipped.push_back(counted(losses.events, "event", "events"));
    }
    if (losses.journal_entries > 0) {
        skipped.push_back(counted(losses.journal_entries, "journal entry", "journal entries"));
    }
    if (losses.other_entries > 0) {
        skipped.push_back(counted(losses.other_entries, "other entry", "other entries"));
    }
    if (!skipped.empty()) {
        line += "; skipped " + listed(skipped);
    }
    if (losses.repeating_tasks > 0) {
        line += "; " + counted(losses.repeating_tasks, "repeating task", "repeating tasks") +
                " added once";
    }
    if (losses.sub_tasks > 0) {
        line += "; " + (losses.sub_tasks == 1 ? std::string("1 sub-task added as a task of its own")
                                              : std::to_string(losses.sub_tasks) +
                                                    " sub-tasks added as tasks of their own");
    }
    std::vector<std::string> dropped;
    if (losses.alarms > 0) {
        dropped.push_back(counted(losses.alarms, "alarm", "alarms"));
    }
    if (losses.attendees > 0) {
        dropped.push_back(counted(losses.attendees, "attendee", "attendees"));
    }
    if (!dropped.empty()) {
        line += "; dropped " + listed(dropped);
    }
    return line + "\n";
}

int add_from(const std::string& path, const DataDirectoryLookup& lookup, std::ostream& out,
             std::ostream& err) {
    // For messages only; the file is opened by the raw `path`. Control characters in a file name
    // could otherwise break the line or change the state of the terminal.
    const std::string shown = escape_control_characters(path);
    StoreSession session;
    auto added = add_icalendar_file(lookup, path_from_utf8(path), session);
    if (!added) {
        err << "veltrow: could not add " << shown << ": "
            << escape_control_characters(added.error()) << "\n";
        return exit_failure;
    }
    out << added_line(added.value(), shown);
    return exit_success;
}

int export_to(const CommandLine& command, const DataDirectoryLookup& lookup,
              std::string_view version, std::ostream& out, std::ostream& err) {
    const std::string& path = command.path;
    const std::string shown = escape_control_characters(path);
    // A lone "-" means standard output, so there is no target to check. For a real path the check
    // comes before the export is built, and a refused target ends the action early.
    if (path != "-") {
        if (auto allowed = check_export_target(lookup, path_from_utf8(path)); !allowed) {
            err << "veltrow: could not export to " << shown << ": " << allowed.error() << "\n";
            return exit_failure;
        }
    }
    // An explicit `--format` wins over the path: `--export a.ics --format json` writes JSON into
    // a.ics.
    const ExportFormat format = command.format.value_or(export_format_for(path));
    auto exported = export_workspace(lookup, format, version, std::time(nullptr));
    if (!exported) {
        err << "veltrow: could not export to " << shown << ": "
            << escape_control_characters(exported.error()) << "\n";
        return exit_failure;
    }
    if (path == "-") {
        // An iCalendar text ends with its own CRLF; JSON gets a line end of its own.
        out << exported.value() << (format == ExportFormat::json ? "\n" : "");
        // Output may still sit in the stream's buffer, where a full disk or a closed pipe goes
        // unnoticed. Flushing first lets the test below see such a failure before success is
        // reported.
        out.flush();
        if (!out) {
            err << "veltrow: could not export to standard output: write failed\n";
            return exit_failure;
        }
        // Goes to `err` because `out` carries the export itself, and an extra line there would end
        // up in the data a person pipes or redirects.
        err << "veltrow: exported the workspace to standard output\n";
        return exit_success;
    }
    if (auto written = write_file(path_from_utf8(path), exported.value()); !written) {
        err << "veltrow: could not export to " << shown << ": "
            << escape_control_characters(written.error()) << "\n";
        return exit_failure;
    }
    out << "veltrow: exported the workspace to " << shown << "\n";
    return exit_success;
}

int import_from(const std::string& path, const DataDirectoryLookup& lookup, std::ostream& out,
                std::ostream& err) {
    const std::string shown = escape_control_characters(path);
    StoreSession session;
    auto imported = import_workspace(lookup, path_from_utf8(path), session);
    if (!imported) {
        err << "veltrow: could not import " << shown << ": "
            << escape_control_characters(imported.error()) << "\n";
        return exit_failure;
    }
    // The counts come from the workspace the import returned: one project and no tasks read
    // "imported 1 project and 0 tasks".
    out << "veltrow: imported " << summary(imported.value()) << " from " << shown << "\n";
    return exit_success;
}

}  // namespace

// Works in two passes. The first recognises each argument, takes its value and notes the action;
// the second checks and applies the shaping options. Their order on the line therefore does not
// matter, and `--open --list` means the same as `--list --open`.
Result<CommandLine> parse_command_line(const std::vector<std::string_view>& arguments) {
    CommandLine command;
    const ActionOption* chosen = nullptr;
    // The shaping options in the order given, each with its value; read once the action is known.
    std::vector<std::pair<const ShapingOption*, std::string>> shapings;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        const ActionOption* action = nullptr;
        for (const ActionOption& candidate : action_options) {
            // Names have to match in full: there are no abbreviations and no `--format=json` form,
            // which ends as an unknown option.
            if (argument == candidate.name)
                action = &candidate;
        }
        const ShapingOption* shaping = nullptr;
        for (const ShapingOption& candidate : shaping_options) {
            if (argument == candidate.name)
                shaping = &candidate;
        }
        if (action == nullptr && shaping == nullptr) {
            // Nothing is left for the window toolkit: a mistyped option would otherwise reach GTK,
            // which words its refusal its own way, and without a display fails on that first.
            if (argument.empty()) {
                return usage_error("unexpected empty argument");
            }
            return usage_error(std::string(argument.starts_with('-') ? "unknown option "
                                                                     : "unexpected argument ") +
                               escape_control_characters(argument));
        }
        // The options quoted below are names from the tables, never text the person typed.
        const std::string_view name = action != nullptr ? action->name : shaping->name;
        // An empty name marks an option without a value; the argument after it is then read as an
        // option in its own right.
        const std::string_view value_name = action != nullptr ? action->value : shaping->value;
        std::string value;
        if (!value_name.empty()) {
            // A PATH may not be empty; a title, a name or a text may, and is judged by the command.
            if (i + 1 == arguments.size() || (value_name == "PATH" && arguments[i + 1].empty())) {
                return usage_error(std::string(name) + " needs " +
                                   (value_name == "ID" ? "an " : "a ") + std::string(value_name));
            }
            // Takes the next argument whatever it looks like and steps past it. `--export -` works
            // this way, and `--new --list` adds a task titled "--list" instead of listing.
            value = std::string(arguments[++i]);
        }
        if (action != nullptr) {
            // Also catches one action given twice, as in `--list --list`, and `--help` together
            // with `-h`, since any second action option is refused.
            if (chosen != nullptr) {
                return usage_error(std::string(chosen->name) + " and " + std::string(name) +
                                   " cannot be combined");
            }
            chosen = action;
            command.action = action->action;
            if (action->value == "PATH") {
                command.path = std::move(value);
            } else if (action->value == "TITLE") {
                command.new_task.title = std::move(value);
            } else if (action->value == "ID") {
                command.task_id = std::move(value);
            }
            continue;
        }
        // A repeated option is refused instead of letting the last one win, so `--due today --due
        // tomorrow` is an error. Both entries point into the same table, which makes comparing
        // pointers enough.
        for (const auto& [earlier, ignored] : shapings) {
            if (earlier == shaping) {
                return usage_error(std::string(name) + " is given twice");
            }
        }
        shapings.emplace_back(shaping, std::move(value));
    }
    bool open = false;
    for (auto& [shaping, value] : shapings) {
        // For example, `--list --note x` ends with "--note goes with --new only".
        if (std::find(shaping->actions.begin(), shaping->actions.end(), command.action) ==
            shaping->actions.end()) {
            return usage_error(std::string(shaping->name) + " goes with " +
                               std::string(shaping->goes_with) + " only");
        }
        if (shaping->shaping == Shaping::open || shaping->shaping == Shaping::done) {
            // Set by either option. The first pass has already refused the same one twice, so a
            // second hit here means that both were given.
            if (open) {
                return usage_error("--open and --done cannot be combined");
            }
            open = true;
        }
        if (auto shaped = shape(command, shaping->shaping, std::move(value)); !shaped) {
            // The failure is moved out because `shape` returns a result without a value, a
            // different type from the one returned here.
            return std::move(shaped).failure();
        }
    }
    return command;
}

// Written by hand and not built from the option tables, so a change to an option's name, values or
// actions has to be repeated here.
std::string usage_text() {
    return "Usage: veltrow [ACTION [OPTION...]]\n"
           "A calm, local-first task manager. Without an action, opens the window.\n"
           "\n"
           "Tasks:\n"
           "  --new TITLE     add an open task, in front of the others; with\n"
           "    --project NAME   a project's name or id (default: the first project)\n"
           "    --due DAY        YYYY-MM-DD, today or tomorrow\n"
           "    --priority P     low, medium (the default) or high\n"
           "    --note TEXT      the task's note\n"
           "                  veltrow --new 'Buy milk' --project Home --due tomorrow\n"
           "  --list          print tasks in the window's order, one a line, the id last; with\n"
           "    --project NAME   one project's tasks only\n"
           "    --open, --done   open or done tasks only\n"
           "    --due WHEN       today, overdue, tomorrow or YYYY-MM-DD\n"
           "    --search TEXT    tasks whose title or note holds TEXT, as the search box finds\n"
           "    --format F       text (the default) or json, the export's form\n"
           "                  veltrow --list --open --due today\n"
           "  --complete ID   mark the task with this id done\n"
           "                  veltrow --complete task-1765900000000-k3j9x2\n"
           "  --reopen ID     mark the task with this id open again\n"
           "                  veltrow --reopen task-1765900000000-k3j9x2\n"
           "  --projects      print the projects' names, one a line\n"
           "                  veltrow --projects\n"
           "\n"
           "The whole workspace:\n"
           "  --export PATH   write the stored workspace to PATH (- for standard output): as\n"
           "                  iCalendar tasks (VTODO) when PATH ends in .ics, as JSON otherwise\n"
           "    --format F       ics or json, whatever PATH is (- needs it for ics)\n"
           "                  veltrow --export tasks.json\n"
           "  --import PATH   replace the stored workspace by PATH, a JSON export or a Veltrow\n"
           "                  database file such as a backup; the current one is backed up first\n"
           "                  veltrow --import tasks.json\n"
           "  --add PATH      add the tasks of PATH, an iCalendar file (.ics) from another task\n"
           "                  or calendar program, to the stored workspace; tasks already there\n"
           "                  are left alone, and the current workspace is backed up first\n"
           "                  veltrow --add calendar.ics\n"
           "  --version       print the version\n"
           "  -h, --help      print this help\n"
           "\n"
           "Every change is stored as the window stores one, and an open window shows it at once.\n"
           "The workspace is kept in ${XDG_DATA_HOME:-~/.local/share}/com.marbeck.veltrow/\n"
           "veltrow.sqlite3; a backup of it goes to backups/ beside it every day it changes.\n"
           "\n"
           "Exit status: 0 when the window closed with every change stored, or the action\n"
           "succeeded; 1 when an action failed, or the window closed before every change was\n"
           "stored (within 10 seconds of the close, 12 when the page stopped answering); 2 when\n"
           "the options were used wrongly; 101 when the window could not be opened.\n";
}

// Expects a command that `parse_command_line` accepted, and returns the exit status for the
// process. The streams are passed in, so nothing here is tied to the process's own standard
// output.
int run_without_window(const CommandLine& command, const DataDirectoryLookup& lookup,
                       std::string_view version, std::ostream& out, std::ostream& err,
                       const CommandEnvironment& environment) {
    try {
        switch (command.action) {
            case Action::help:
                out << usage_text();
                return exit_success;
            case Action::version:
                out << "Veltrow " << version << "\n";
                return exit_success;
            case Action::export_workspace:
                return export_to(command, lookup, version, out, err);
            case Action::import_workspace:
                return import_from(command.path, lookup, out, err);
            case Action::add_tasks:
                return add_from(command.path, lookup, out, err);
            case Action::new_task:
                return run_new_task(command.new_task, command.due, lookup, environment, out, err);
            case Action::list_tasks: {
                // `command` is const, so the request is copied before the day is added. The day is
                // kept outside it because `--new` takes `--due` as well.
                ListRequest request = command.list;
                request.due = command.due;
                return run_list_tasks(request, lookup, environment, out, err);
            }
            case Action::complete_task:
            case Action::reopen_task:
                // Both actions share one call; the flag is true for `--complete` and false for
                // `--reopen`.
                return run_set_completed(command.task_id, command.action == Action::complete_task,
                                         lookup, environment, out, err);
            case Action::list_projects:
                return run_list_projects(lookup, out, err);
            case Action::open_window:
                // Opening the window is not this function's work, so the request leaves the switch
                // and ends as wrong usage.
                break;
        }
        err << "veltrow: nothing to do without a window\n";
        return exit_usage;
    } catch (const std::exception& exception) {
        // Whatever the file system or the allocator threw on the way: the action failed, and
        // says so on its line like any other failure.
        const std::string path = escape_control_characters(command.path);
        err << "veltrow: "
            << (command.action == Action::export_workspace   ? "could not export to " + path + ": "
                : command.action == Action::import_workspace ? "could not import " + path + ": "
                : command.action == Action::add_tasks        ? "could not add " + path + ": "
                                                             : std::string())
            << escape_control_characters(exception.what()) << "\n";
        return exit_failure;
    }
}

}  // namespace veltrow
