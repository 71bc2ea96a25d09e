// Scripts the shell adds to the page before the page's own script runs.
#pragma once

#include <string>

#include "veltrow/shell.h"

namespace veltrow::detail {

// Defines window.__veltrowNative and window.veltrowBridge.invoke over the given transport.
std::string bridge_script(BridgeTransport transport);

// Sends clicks on http, https, mailto and tel links that would open a new window (target _blank,
// or Ctrl or Shift held) to the link opener instead.
std::string click_interception_script();

// The name of the script message handler and the request header that carry a command.
inline constexpr const char* message_handler_name = "veltrow";
inline constexpr const char* command_header = "Veltrow-Command";

}  // namespace veltrow::detail
