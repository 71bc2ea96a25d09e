// Puts the rule of what the page may load (veltrow/page_policy.h) into the engine itself, as a
// content rule list on the web view's content manager, before the page is loaded.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>

#include "veltrow/result.h"

namespace veltrow::detail {

// Adds the compiled rule list to `content`, compiling it into `folder` first unless a list of the
// same rules was compiled there before. Calls `done` once, on the main loop, when the list is in
// place or with the reason it is not. `content` is kept alive until then.
void install_page_load_rules(WebKitUserContentManager* content, const std::filesystem::path& folder,
                             std::function<void(Result<void>)> done);

}  // namespace veltrow::detail
