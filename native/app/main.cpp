// Veltrow's entry point: wires the page, the commands and the shell together, or runs one of the
// command-line actions that need no window.
#include <array>
#include <clocale>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string_view>
#include <utility>
#include <vector>

#include "embedded_assets.h"
#include "veltrow/cli/command_line.h"
#include "veltrow/escaping.h"
#include "veltrow/paths.h"
#include "veltrow/shell.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#ifndef VELTROW_VERSION
#error "VELTROW_VERSION must be defined by the build"
#endif

namespace {

// Colour is for a person at a terminal that shows it, and never when NO_COLOR asks for none.
bool stdout_is_a_colour_terminal() {
    const char* no_colour = std::getenv("NO_COLOR");
    const char* terminal = std::getenv("TERM");
    if (no_colour != nullptr || (terminal != nullptr && std::string_view(terminal) == "dumb")) {
        return false;
    }
#ifdef _WIN32
    return _isatty(1) != 0;
#else
    return isatty(STDOUT_FILENO) != 0;
#endif
}

int run(int argc, char** argv) {
    // A program can be started with no argument at all, not even its own name.
    const std::vector<std::string_view> arguments(argc > 0 ? argv + 1 : argv, argv + argc);
    auto command = veltrow::parse_command_line(arguments);
    if (!command) {
        std::cerr << command.error() << "\n";
        return veltrow::exit_usage;
    }
    if (command.value().action != veltrow::Action::open_window) {
        // A listing names months as the person's locale does.
        std::setlocale(LC_TIME, "");
        veltrow::CommandEnvironment environment;
        environment.colour = stdout_is_a_colour_terminal();
        return veltrow::run_without_window(command.value(), veltrow::application_data_directory,
                                           VELTROW_VERSION, std::cout, std::cerr, environment);
    }

    veltrow::ShellConfig config;
    config.application_id = veltrow::application_id;
    config.version = VELTROW_VERSION;
    config.window = {
        .title = "Veltrow", .width = 1200, .height = 780, .min_width = 860, .min_height = 620};
    config.assets = &veltrow::embedded_assets();
    config.automation = command.value().automation;

    // GTK is given the program name alone: every argument is ours and has been read, and
    // GApplication would refuse the ones it does not know itself.
    static char fallback_name[] = "veltrow";
    std::array<char*, 2> program{argc > 0 ? argv[0] : fallback_name, nullptr};
    return veltrow::run_shell(std::move(config), 1, program.data());
}

}  // namespace

// Whatever escapes the program's own handling still ends it with its reason and a failure status,
// never with std::terminate.
int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "veltrow: " << veltrow::escape_control_characters(error.what()) << "\n";
    } catch (...) {
        std::cerr << "veltrow: unknown error\n";
    }
    return veltrow::exit_failure;
}
