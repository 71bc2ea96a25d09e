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

constexpr const char* click_interception = R"js(
(() => {
  'use strict';
  if (window.top !== window || !window.veltrowBridge) return;
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find((node) => node instanceof Node && node.nodeName === 'A');
    if (!link || !link.href) return;
    if (!(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    let url;
    try {
      url = new URL(link.href);
    } catch {
      return;
    }
    if (['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) {
      event.preventDefault();
      window.veltrowBridge.invoke('plugin:opener|open_url', { url: url.href }).catch(() => {});
    }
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

std::string click_interception_script() {
    return click_interception;
}

}  // namespace veltrow::detail
