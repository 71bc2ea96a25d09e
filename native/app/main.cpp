// Veltrow's entry point: wires the page, the commands and the shell together.
#include <cstring>
#include <utility>
#include <vector>

#include "embedded_assets.h"
#include "veltrow/paths.h"
#include "veltrow/shell.h"

#ifndef VELTROW_VERSION
#error "VELTROW_VERSION must be defined by the build"
#endif

int main(int argc, char** argv) {
    veltrow::ShellConfig config;
    config.application_id = veltrow::application_id;
    config.version = VELTROW_VERSION;
    config.window = {
        .title = "Veltrow", .width = 1200, .height = 780, .min_width = 860, .min_height = 620};
    config.assets = &veltrow::embedded_assets();

    // Our own options are taken out before GTK sees the rest: GApplication rejects options it
    // does not know.
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) {
            config.automation = true;
        } else {
            rest.push_back(argv[i]);
        }
    }
    rest.push_back(nullptr);
    return veltrow::run_shell(std::move(config), static_cast<int>(rest.size()) - 1, rest.data());
}
