// The program's own command-line options and the actions that need no window.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "veltrow/exchange/exchange.h"
#include "veltrow/paths.h"
#include "veltrow/result.h"
#include "veltrow/store/store.h"

namespace veltrow {

inline constexpr int exit_success = 0;
inline constexpr int exit_failure = 1;
inline constexpr int exit_usage = 2;

enum class Action { open_window, help, version, export_workspace, import_workspace, add_tasks };

struct CommandLine {
    Action action = Action::open_window;
    std::string path;  // the file of an export, import or add; "-" exports to stdout
    // --format: the export's format when asked for; otherwise it follows the path's extension.
    std::optional<ExportFormat> format;
    bool automation = false;  // --automation: let WebKitWebDriver drive the window
};

// Reads the arguments after the program name. --help, --version, --export PATH, --import PATH and
// --add PATH stand alone; a second one of them, or a missing PATH, is a usage error. --format ics
// or --format json goes with --export only, and --automation with the window only. Every other
// argument is a usage error too, whether or not a window would open: an option it does not know
// ("veltrow: unknown option X") and an argument that is no option ("veltrow: unexpected argument
// X"). The window toolkit is given none of them. Each usage error is one line that ends by pointing
// to --help, and whatever it quotes from the arguments is escaped (escape_control_characters).
Result<CommandLine> parse_command_line(const std::vector<std::string_view>& arguments);

// The --help screen.
std::string usage_text();

// Runs --help, --version, --export, --import or --add: one result line (or the exported workspace
// on `out` when the path is "-"), errors on `err`, and the exit status. Whatever the line quotes
// from the arguments, a file or the store is escaped (escape_control_characters). Never throws: an
// exception ends the action with its text on `err` and exit_failure.
int run_without_window(const CommandLine& command, const DataDirectoryLookup& lookup,
                       std::string_view version, std::ostream& out, std::ostream& err);

}  // namespace veltrow
