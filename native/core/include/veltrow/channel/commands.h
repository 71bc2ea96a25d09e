// The two workspace commands the page may call: load_data and save_data.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "veltrow/paths.h"
#include "veltrow/result.h"
#include "veltrow/store/store.h"

namespace veltrow {

inline constexpr std::string_view load_data_command = "load_data";
inline constexpr std::string_view save_data_command = "save_data";

// How the arguments of a command arrived: as a JSON object (the normal case) or as raw bytes,
// which the workspace commands refuse.
enum class PayloadKind { json, bytes };

struct CommandRequest {
    std::string_view name;
    std::string_view payload;  // the JSON text of the arguments object, or the raw bytes
    PayloadKind kind = PayloadKind::json;
};

// Runs a workspace command synchronously. Gives std::nullopt when `name` is not exactly
// "load_data" or "save_data" (the caller then answers "Command {name} not found"); otherwise the
// command's JSON result text ("null" for a save) or its failure text. An argument that does not
// decode fails before the store is touched. `session` is what this process remembers of the
// store between commands (see StoreSession); one process keeps one.
std::optional<Result<std::string>> run_workspace_command(const CommandRequest& request,
                                                         const DataDirectoryLookup& lookup,
                                                         StoreSession& session);

// The workspace that save_data's arguments (JSON text) carry, or why they carry none.
Result<AppData> workspace_of_save(std::string_view args);

}  // namespace veltrow
