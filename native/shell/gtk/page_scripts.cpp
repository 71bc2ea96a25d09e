#include "page_scripts.h"

namespace veltrow::detail {
namespace {

// invoke resolves with the parsed JSON result and rejects with the failure text itself, a plain
// string. Everything the page can reach is frozen so a page script cannot swap it.
constexpr const char* bridge = R"js(
(() => {
  'use strict';
  if (window.top !== window) return;
  const reject = (reason) =>
    Promise.reject(typeof reason === 'string' ? reason : reason && reason.message !== undefined
      ? String(reason.message) : String(reason));
  const handler = window.webkit.messageHandlers.veltrow;
  const send = (command, json) =>
    handler.postMessage({ command, args: json }).then((reply) => JSON.parse(reply), reject);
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
    return bridge;
}

}  // namespace veltrow::detail
