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
  // Large arguments go in parts of this many characters, each its own message, all sent in one
  // go before the command that carries the last part.
  const partLength = 262144;
  const ignore = () => {};
  const send = (command, json) => {
    let at = 0;
    while (json.length - at > partLength) {
      let end = at + partLength;
      // A part never ends inside a surrogate pair: half of one does not survive the trip as text.
      const last = json.charCodeAt(end - 1);
      if (last >= 0xd800 && last <= 0xdbff) end -= 1;
      handler.postMessage({ part: json.slice(at, end) }).then(ignore, ignore);
      at = end;
    }
    return handler.postMessage({ command, args: at === 0 ? json : json.slice(at) })
      .then((reply) => JSON.parse(reply), reject);
  };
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

// The workspace screen's root appears once load_data has answered; the storage screen comes
// before it. The message goes after the next frame, so the time includes drawing it.
constexpr const char* workspace_shown = R"js(
(() => {
  'use strict';
  if (window.top !== window) return;
  const shown = () => document.querySelector('.app-shell') !== null;
  const report = () => requestAnimationFrame(() => setTimeout(() =>
    window.webkit.messageHandlers.veltrowReport.postMessage('workspace shown'), 0));
  const observer = new MutationObserver(() => {
    if (!shown()) return;
    observer.disconnect();
    report();
  });
  observer.observe(document, { childList: true, subtree: true });
})();
)js";

}  // namespace

std::string bridge_script() {
    return bridge;
}

std::string workspace_shown_script() {
    return workspace_shown;
}

}  // namespace veltrow::detail
