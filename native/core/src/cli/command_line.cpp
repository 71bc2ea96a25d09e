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

struct StandaloneOption {
    std::string_view name;
    Action action;
    bool takes_path;
};

constexpr StandaloneOption standalone_options[] = {
    {"--help", Action::help, false},
    {"-h", Action::help, false},
    {"--version", Action::version, false},
    {"--export", Action::export_workspace, true},
    {"--import", Action::import_workspace, true},
    {"--add", Action::add_tasks, true},
};

constexpr std::string_view format_option = "--format";

std::string counted(std::size_t count, std::string_view one, std::string_view many) {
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
        descriptor_ =
            _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
        descriptor_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
#endif
    }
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
        while (!text.empty()) {
            const std::size_t chunk = std::min<std::size_t>(text.size(), 1 << 30);
#ifdef _WIN32
            const int written = _write(descriptor_, text.data(), static_cast<unsigned>(chunk));
#else
            const ssize_t written = ::write(descriptor_, text.data(), chunk);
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
        if (descriptor_ < 0) {
            return true;
        }
#ifdef _WIN32
        const int closed = _close(descriptor_);
#else
        const int closed = ::close(descriptor_);
#endif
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
    const int descriptor =
        ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
    std::filesystem::path partial = path;
    partial += ".partial";
    {
        OutputFile file(partial);
        if (!file.is_open()) {
            return Failure{std::strerror(errno)};
        }
        if (!file.write_all(text) || !file.flush_to_disk() || !file.close()) {
            const int error = errno;
            file.close();
            std::error_code ignored;
            std::filesystem::remove(partial, ignored);
            return Failure{std::strerror(error)};
        }
    }
    std::error_code error;
    std::filesystem::rename(partial, path, error);
    if (error) {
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
    if (path != "-") {
        if (auto allowed = check_export_target(lookup, path_from_utf8(path)); !allowed) {
            err << "veltrow: could not export to " << shown << ": " << allowed.error() << "\n";
            return exit_failure;
        }
    }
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
        out.flush();
        if (!out) {
            err << "veltrow: could not export to standard output: write failed\n";
            return exit_failure;
        }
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
    out << "veltrow: imported " << summary(imported.value()) << " from " << shown << "\n";
    return exit_success;
}

}  // namespace

Result<CommandLine> parse_command_line(const std::vector<std::string_view>& arguments) {
    CommandLine command;
    std::string_view chosen;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "--automation") {
            command.automation = true;
            continue;
        }
        if (argument == format_option) {
            const std::string_view value = i + 1 < arguments.size() ? arguments[i + 1] : "";
            if (value != "ics" && value != "json") {
                return Failure{"veltrow: --format takes ics or json" + std::string(see_help)};
            }
            command.format = value == "ics" ? ExportFormat::icalendar : ExportFormat::json;
            ++i;
            continue;
        }
        const StandaloneOption* option = nullptr;
        for (const StandaloneOption& candidate : standalone_options) {
            if (argument == candidate.name)
                option = &candidate;
        }
        if (option == nullptr) {
            // Nothing is left for the window toolkit: a mistyped option would otherwise reach GTK,
            // which words its refusal its own way, and without a display fails on that first.
            if (argument.empty()) {
                return Failure{"veltrow: unexpected empty argument" + std::string(see_help)};
            }
            return Failure{std::string(argument.starts_with('-')
                                           ? "veltrow: unknown option "
                                           : "veltrow: unexpected argument ") +
                           escape_control_characters(argument) + std::string(see_help)};
        }
        // The options quoted below are names from the table, never text the person typed.
        if (!chosen.empty()) {
            return Failure{"veltrow: " + std::string(chosen) + " and " + std::string(option->name) +
                           " cannot be combined" + std::string(see_help)};
        }
        chosen = option->name;
        command.action = option->action;
        if (option->takes_path) {
            if (i + 1 == arguments.size() || arguments[i + 1].empty()) {
                return Failure{"veltrow: " + std::string(option->name) + " needs a PATH" +
                               std::string(see_help)};
            }
            command.path = std::string(arguments[++i]);
        }
    }
    if (command.format && command.action != Action::export_workspace) {
        return Failure{"veltrow: --format goes with --export only" + std::string(see_help)};
    }
    if (command.automation && command.action != Action::open_window) {
        return Failure{"veltrow: --automation goes with the window only" + std::string(see_help)};
    }
    return command;
}

std::string usage_text() {
    return "Usage: veltrow [OPTION]\n"
           "A calm, local-first task manager. Without an option, opens the window.\n"
           "\n"
           "  --export PATH   write the stored workspace to PATH (- for standard output): as\n"
           "                  iCalendar tasks (VTODO) when PATH ends in .ics, as JSON otherwise\n"
           "  --format FORMAT with --export: ics or json, whatever PATH is (- needs it for ics)\n"
           "  --import PATH   replace the stored workspace by PATH, a JSON export or a Veltrow\n"
           "                  database file such as a backup; the current one is backed up first\n"
           "  --add PATH      add the tasks of PATH, an iCalendar file (.ics) from another task\n"
           "                  or calendar program, to the stored workspace; tasks already there\n"
           "                  are left alone, and the current workspace is backed up first\n"
           "  --version       print the version\n"
           "  -h, --help      print this help\n"
           "\n"
           "The workspace is kept in ${XDG_DATA_HOME:-~/.local/share}/com.marbeck.veltrow/\n"
           "veltrow.sqlite3; a backup of it goes to backups/ beside it every day it changes.\n"
           "\n"
           "Exit status: 0 when the window closed with every change stored, or the action\n"
           "succeeded; 1 when an action failed, or the window closed before every change was\n"
           "stored (within 10 seconds of the close, 12 when the page stopped answering); 2 when\n"
           "the options were used wrongly; 101 when the window could not be opened.\n";
}

int run_without_window(const CommandLine& command, const DataDirectoryLookup& lookup,
                       std::string_view version, std::ostream& out, std::ostream& err) {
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
            case Action::open_window:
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
