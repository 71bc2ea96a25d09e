// Veltrow's entry point: wires the page, the commands and the shell together, or runs one of the
// command-line actions that need no window.
#include <array>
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

#ifndef VELTROW_VERSION
#error "VELTROW_VERSION must be defined by the build"
#endif

namespace {

int run(int argc, char** argv) {
    // A program can be started with no argument at all, not even its own name.
    const std::vector<std::string_view> arguments(argc > 0 ? argv + 1 : argv, argv + argc);
    auto command = veltrow::parse_command_line(arguments);
    if (!command) {
        std::cerr << command.error() << "\n";
        return veltrow::exit_usage;
    }
    if (command.value().action != veltrow::Action::open_window) {
        return veltrow::run_without_window(command.value(), veltrow::application_data_directory,
                                           VELTROW_VERSION, std::cout, std::cerr);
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
