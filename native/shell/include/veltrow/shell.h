// The desktop shell: one window whose web view shows the page from the asset table and answers
// the page's commands. This header is platform neutral; the GTK/WebKitGTK backend lives in gtk/,
// and another platform's backend implements the same function.
#pragma once

#include <string>

#include "veltrow/channel/router.h"
#include "veltrow/page/assets.h"
#include "veltrow/paths.h"

namespace veltrow {

struct WindowDescription {
    std::string title;
    int width = 0;  // initial inner size, logical pixels
    int height = 0;
    int min_width = 0;  // the user cannot make the inner area smaller than this
    int min_height = 0;
};

struct ShellConfig {
    std::string application_id;  // also the icon name
    std::string version;         // "major.minor.patch"; the router answers it to the page as well
    WindowDescription window;
    const AssetTable* assets = nullptr;
    // Its facilities and version are filled in by the shell. Its data directory lookup also places
    // the web view's own storage, in "webview" under that directory. The workspace commands run on
    // the shell's one worker thread, which alone uses the store session; the data directory
    // lookup is also asked on the main loop when the window opens, so it must be safe to call
    // from both. The facilities run on the main loop.
    RouterContext router;
    // Where the web view keeps its cache. Both lookups are asked once, when the window opens;
    // when either fails, the web view keeps nothing on disk.
    DataDirectoryLookup cache_directory = application_cache_directory;
    bool automation = false;  // let WebKitWebDriver drive the window
};

// Exit status for failures before the event loop runs.
inline constexpr int startup_failure_status = 101;

// Opens the window and runs the event loop until it closes. The page's commands are answered in
// the order they were sent. A close request (the window's close button, the page closing itself,
// SIGTERM, SIGINT or SIGHUP) hides the window at once, lets the page send every change it still
// holds, and runs every command queued, within 10 seconds; past that, what has not started is
// dropped with a line on standard error, and a command still running is left to the end of the
// process (a save commits whole or not at all). A page whose process dies is loaded again, and
// given up with a message in the window after its third death within a minute. A second close
// request during a close ends the process at once. Gives the process's exit status (see
// veltrow/close_coordinator.h): 0 after the window closed with everything stored, 1 when a close
// may have lost a change (a save dropped or still running, or the page never confirmed its last
// changes), startup_failure_status (with a report on standard error) when the shell could not
// start, for example without a display. `argc`/`argv` must hold no option of the program's own.
int run_shell(ShellConfig config, int argc, char** argv);

}  // namespace veltrow
