#include "veltrow/command_line.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "veltrow/exchange.h"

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
};

std::string counted(std::size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string summary(const AppData& workspace) {
    return counted(workspace.projects.size(), "project", "projects") + " and " +
           counted(workspace.tasks.size(), "task", "tasks");
}

// Writes beside the target and renames, so an export that fails half-way never leaves a cut
// file where a good one stood.
Result<void> write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::path partial = path;
    partial += ".partial";
    {
        std::ofstream file(partial, std::ios::binary | std::ios::trunc);
        if (!file) {
            return Failure{std::strerror(errno)};
        }
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
        file.close();
        if (!file) {
            const int error = errno;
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
    return {};
}

int export_to(const std::string& path, const DataDirectoryLookup& lookup, std::ostream& out,
              std::ostream& err) {
    auto exported = export_workspace(lookup);
    if (!exported) {
        err << "veltrow: could not export to " << path << ": " << exported.error() << "\n";
        return exit_failure;
    }
    if (path == "-") {
        out << exported.value() << "\n";
        out.flush();
        if (!out) {
            err << "veltrow: could not export to standard output: write failed\n";
            return exit_failure;
        }
        err << "veltrow: exported the workspace to standard output\n";
        return exit_success;
    }
    if (auto written = write_file(path_from_utf8(path), exported.value()); !written) {
        err << "veltrow: could not export to " << path << ": " << written.error() << "\n";
        return exit_failure;
    }
    out << "veltrow: exported the workspace to " << path << "\n";
    return exit_success;
}

int import_from(const std::string& path, const DataDirectoryLookup& lookup, std::ostream& out,
                std::ostream& err) {
    StoreSession session;
    auto imported = import_workspace(lookup, path_from_utf8(path), session);
    if (!imported) {
        err << "veltrow: could not import " << path << ": " << imported.error() << "\n";
        return exit_failure;
    }
    out << "veltrow: imported " << summary(imported.value()) << " from " << path << "\n";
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
        const StandaloneOption* option = nullptr;
        for (const StandaloneOption& candidate : standalone_options) {
            if (argument == candidate.name)
                option = &candidate;
        }
        if (option == nullptr) {
            command.toolkit.emplace_back(argument);
            continue;
        }
        if (!chosen.empty()) {
            return Failure{"veltrow: " + std::string(chosen) + " and " + std::string(argument) +
                           " cannot be combined" + std::string(see_help)};
        }
        chosen = option->name;
        command.action = option->action;
        if (option->takes_path) {
            if (i + 1 == arguments.size() || arguments[i + 1].empty()) {
                return Failure{"veltrow: " + std::string(argument) + " needs a PATH" +
                               std::string(see_help)};
            }
            command.path = std::string(arguments[++i]);
        }
    }
    if (command.action != Action::open_window && !command.toolkit.empty()) {
        return Failure{"veltrow: unknown option " + command.toolkit.front() + " for " +
                       std::string(chosen) + std::string(see_help)};
    }
    return command;
}

std::string usage_text() {
    return "Usage: veltrow [OPTION]\n"
           "A calm, local-first task manager. Without an option, opens the window.\n"
           "\n"
           "  --export PATH   write the stored workspace to PATH as JSON (- for standard output)\n"
           "  --import PATH   replace the stored workspace by PATH, a JSON export or a Veltrow\n"
           "                  database file such as a backup; the current one is backed up first\n"
           "  --version       print the version\n"
           "  -h, --help      print this help\n"
           "\n"
           "The workspace is kept in ${XDG_DATA_HOME:-~/.local/share}/com.marbeck.veltrow/\n"
           "veltrow.sqlite3; a backup of it goes to backups/ beside it every day it changes.\n";
}

int run_without_window(const CommandLine& command, const DataDirectoryLookup& lookup,
                       std::string_view version, std::ostream& out, std::ostream& err) {
    switch (command.action) {
        case Action::help:
            out << usage_text();
            return exit_success;
        case Action::version:
            out << "Veltrow " << version << "\n";
            return exit_success;
        case Action::export_workspace:
            return export_to(command.path, lookup, out, err);
        case Action::import_workspace:
            return import_from(command.path, lookup, out, err);
        case Action::open_window:
            break;
    }
    err << "veltrow: nothing to do without a window\n";
    return exit_usage;
}

}  // namespace veltrow
