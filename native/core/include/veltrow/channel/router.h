// Routes a command from the page to the code that answers it, checking the shell's own facility
// commands against the permission set the program grants.
//
// The page's workspace commands ("load_data", "save_data") need no grant. Facility commands are
// named "plugin:{facility}|{command}"; only those in the granted set run, every other one is
// refused with "Command {name} not allowed by ACL". Any other name answers
// "Command {name} not found".
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veltrow/channel/commands.h"
#include "veltrow/paths.h"
#include "veltrow/result.h"

namespace veltrow {

inline constexpr std::string_view application_name = "Veltrow";

// The facility command that keeps the page's drawn start screen for the next start.
inline constexpr std::string_view start_snapshot_command = "plugin:start|keep_snapshot";

// What the platform layer does for the facility commands. Each runs on the caller's thread and
// must not wait for the program that handles the request.
struct Facilities {
    // Hands a URL that passed the scope check to the system's default handler.
    std::function<Result<void>(const std::string& url)> open_url;
    // Shows the given files in the system's file manager.
    std::function<Result<void>(const std::vector<std::string>& paths)> reveal_items;
};

struct RouterContext {
    Facilities facilities;
    DataDirectoryLookup data_directory = application_data_directory;
    // What the workspace commands remember between calls; shared by copies of the context.
    std::shared_ptr<StoreSession> store_session = std::make_shared<StoreSession>();
    std::string version;  // the application's version, answered to "plugin:app|version"
    // Where the start snapshot is kept, and the page build it must have been drawn by.
    DataDirectoryLookup cache_directory;
    std::string page_build;
};

// Runs one command synchronously and gives its JSON result text or its failure text.
Result<std::string> route_command(const RouterContext& context, const CommandRequest& request);

}  // namespace veltrow
