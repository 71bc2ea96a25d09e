#include "page_scripts.h"

// bridge_script_text, the text of bridge.js beside this file.
#include "bridge_script_text.h"

namespace veltrow::detail {
namespace {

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
    return bridge_script_text;
}

std::string workspace_shown_script() {
    return workspace_shown;
}

}  // namespace veltrow::detail
