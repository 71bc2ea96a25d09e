// Veltrow's entry point: wires the page, the commands and the shell together, or runs one of the
// command-line actions that need no window.
#include <exception>
#include <iostream>
#include <string_view>
#include <utility>
#include <vector>

#include "embedded_assets.h"
#include "veltrow/command_line.h"
#include "veltrow/paths.h"
#include "veltrow/shell.h"

#ifndef VELTROW_VERSION
#error "VELTROW_VERSION must be defined by the build"
#endif

namespace {

int run(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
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

    // Our own options are taken out before GTK sees the rest: GApplication rejects options it
    // does not know, and refuses them itself.
    std::vector<char*> rest{argv[0]};
    for (std::string& argument : command.value().toolkit) {
        rest.push_back(argument.data());
    }
    rest.push_back(nullptr);
    return veltrow::run_shell(std::move(config), static_cast<int>(rest.size()) - 1, rest.data());
}

}  // namespace

// Whatever escapes the program's own handling still ends it with its reason and a failure status,
// never with std::terminate.
int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "veltrow: " << error.what() << "\n";
    } catch (...) {
        std::cerr << "veltrow: unknown error\n";
    }
    return veltrow::exit_failure;
}
