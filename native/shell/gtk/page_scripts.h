// Scripts the shell adds to the page before the page's own script runs.
#pragma once

#include <string>

namespace veltrow::detail {

// Defines window.__veltrowNative and window.veltrowBridge (invoke and invokeJson), which send
// each command as a script message with reply: the text of bridge.js, built in.
std::string bridge_script();

// The name of the script message handler that carries a command.
inline constexpr const char* message_handler_name = "veltrow";

// For the benchmarks: posts one message to `report_handler_name` once the workspace screen's root
// is in the document and a frame has been drawn with it.
std::string workspace_shown_script();

inline constexpr const char* report_handler_name = "veltrowReport";

// The name of the script message handler that carries what the page's security policy refused.
inline constexpr const char* policy_handler_name = "veltrowPolicy";

}  // namespace veltrow::detail
