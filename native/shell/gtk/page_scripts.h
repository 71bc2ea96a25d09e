// Scripts the shell adds to the page before the page's own script runs.
#pragma once

#include <string>

namespace veltrow::detail {

// Defines window.__veltrowNative and window.veltrowBridge.invoke, which sends each command as a
// script message with reply.
std::string bridge_script();

// Sends clicks on http, https, mailto and tel links that would open a new window (target _blank,
// or Ctrl or Shift held) to the link opener instead.
std::string click_interception_script();

// The name of the script message handler that carries a command.
inline constexpr const char* message_handler_name = "veltrow";

}  // namespace veltrow::detail
