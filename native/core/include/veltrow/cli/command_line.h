// The program's own command-line options and the actions that need no window.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "veltrow/cli/task_commands.h"
#include "veltrow/exchange/exchange.h"
#include "veltrow/paths.h"
#include "veltrow/result.h"
#include "veltrow/store/store.h"

namespace veltrow {

inline constexpr int exit_success = 0;
inline constexpr int exit_failure = 1;
inline constexpr int exit_usage = 2;

enum class Action {
    open_window,
    help,
    version,
    export_workspace,
    import_workspace,
    add_tasks,
    new_task,
    list_tasks,
    complete_task,
    reopen_task,
    list_projects,
};

struct CommandLine {
    Action action = Action::open_window;
    std::string path;  // the file of an export, import or add; "-" exports to stdout
    // --format: the export's format when asked for; otherwise it follows the path's extension.
    std::optional<ExportFormat> format;
    bool automation = false;  // --automation: let WebKitWebDriver drive the window
    NewTaskInput new_task;    // --new TITLE and what goes with it
    ListRequest list;         // --list and what goes with it
    // --due as given, for --new or --list: checked when the command runs, against its day.
    std::optional<std::string> due;
    std::string task_id;  // --complete ID, --reopen ID
};

// Reads the arguments after the program name. One action at most: --help, --version, --export
// PATH, --import PATH, --add PATH, --new TITLE, --list, --complete ID, --reopen ID, --projects; a
// second one, or a missing value, is a usage error. The options that shape an action go with it
// only (--format with --export or --list, --project and --due with --new or --list, --priority and
// --note with --new, --open, --done and --search with --list, --automation with the window), at
// most once each, as "--option VALUE" or "--option=VALUE". Every other argument is a usage error
// too, whether or not a window would open: an option it does not know ("veltrow: unknown option
// X") and an argument that is no option ("veltrow: unexpected argument X"). The window toolkit is
// given none of them. Each usage error is one line that ends by pointing to --help, and whatever
// it quotes from the arguments is escaped (escape_control_characters).
Result<CommandLine> parse_command_line(const std::vector<std::string_view>& arguments);

// The --help screen.
std::string usage_text();

// Runs an action other than the window: one result line (or the exported workspace on `out` when
// the path is "-", or a listing), errors on `err`, and the exit status. Whatever the line quotes
// from the arguments, a file or the store is escaped (escape_control_characters). Never throws: an
// exception ends the action with its text on `err` and exit_failure.
int run_without_window(const CommandLine& command, const DataDirectoryLookup& lookup,
                       std::string_view version, std::ostream& out, std::ostream& err,
                       const CommandEnvironment& environment = {});

}  // namespace veltrow
