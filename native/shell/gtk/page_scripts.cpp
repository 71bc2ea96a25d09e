#include "page_scripts.h"

namespace veltrow::detail {
namespace {

// invoke resolves with the parsed JSON result and rejects with the failure text itself, a plain
// string. Everything the page can reach is frozen so a page script cannot swap it.
constexpr const char* bridge_prelude = R"js(
(() => {
  'use strict';
  if (window.top !== window) return;
  const reject = (reason) =>
    Promise.reject(typeof reason === 'string' ? reason : reason && reason.message !== undefined
      ? String(reason.message) : String(reason));
)js";

constexpr const char* message_transport = R"js(
  const handler = window.webkit.messageHandlers.veltrow;
  const send = (command, json) =>
    handler.postMessage({ command, args: json }).then((reply) => JSON.parse(reply), reject);
)js";

constexpr const char* bridge_epilogue = R"js(
  const invoke = (command, args) => {
    let json;
    try {
      json = JSON.stringify(args === undefined || args === null ? {} : args);
    } catch (error) {
      return reject(error);
    }
    return send(String(command), json);
  };
  Object.defineProperty(window, '__veltrowNative', { value: true, enumerable: false });
  Object.defineProperty(window, 'veltrowBridge', {
    value: Object.freeze({ invoke }),
    enumerable: false,
  });
})();
)js";

}  // namespace

std::string bridge_script() {
    std::string script = bridge_prelude;
    script += message_transport;
    script += bridge_epilogue;
    return script;
}

}  // namespace veltrow::detail
