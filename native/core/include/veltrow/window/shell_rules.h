// Decisions every shell backend makes the same way: what the page's origin is, where the web view
// may go, who may send a command, and which folder "reveal in folder" opens. A backend turns its
// engine's callbacks into these calls and carries out the answer; it decides nothing itself.
// Everything here is a pure function of its arguments and may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veltrow/result.h"

namespace veltrow {

// The page's origin: the custom scheme "veltrow" on the host "localhost". It is the same on every
// run because the page's browser storage belongs to it.
inline constexpr std::string_view app_scheme = "veltrow";
inline constexpr std::string_view app_origin = "veltrow://localhost";
// The address the window loads, the origin's root.
inline constexpr std::string_view app_page_url = "veltrow://localhost/";

// True for the origin itself and for every address under its root. Letter case counts, and
// nothing may stand between the host and the root: "veltrow://localhost:8/" and
// "veltrow://localhost.example/" are other origins.
bool is_app_origin(std::string_view url);

// Where a navigation would show its document. A frame inside the page counts as the view.
enum class NavigationTarget { view, new_window };
// Whether the user asked for the navigation (a click, a key press) or a script started it alone.
enum class NavigationCause { user, script };

enum class NavigationVerdict {
    allow,           // load the document
    refuse,          // stay where the view is
    hand_to_opener,  // stay, and give the URL to the link opener
};

// The view never leaves the app's origin. A navigation of the view or of one of its frames to the
// origin is allowed, and so is one to about:blank or about:srcdoc, which take the origin of the
// page that made them. Everything else is refused, new windows included; a URL the opener's scope
// allows goes to the opener instead when the user asked for it.
NavigationVerdict decide_navigation(std::string_view url, NavigationTarget target,
                                    NavigationCause cause);

// What a command from anywhere but the app's own page is answered with.
inline constexpr std::string_view foreign_sender_refusal =
    "Commands are only accepted from the application's own page";

// Accepts a command only from a page of the app's origin. `page_url` is the address of the
// document the web view shows, none before it shows one. Fails with foreign_sender_refusal.
Result<void> check_command_sender(std::optional<std::string_view> page_url);

// The folder that "reveal in folder" opens for `item`: the one that holds it, once `item` is made
// absolute against `working_directory` and "." and ".." are resolved by name (no link is
// followed, and the item need not exist). A trailing separator names the same item; the root
// reveals itself. An empty path names nothing and fails, and so does a relative one when the
// working directory is not absolute.
Result<std::filesystem::path> folder_to_reveal(const std::filesystem::path& item,
                                               const std::filesystem::path& working_directory);

// The page script that hands the user's link clicks meant for a new window (target "_blank", or
// Ctrl or Shift held) to the link opener, for links of the opener's schemes (opener_schemes());
// every other click keeps its default action. It needs window.veltrowBridge, so it is added after
// the bridge, to the top frame only.
std::string link_click_script();

// How long a window asked to close waits at most for the page to send what it still holds and
// for the store to take it; what is not stored by then is dropped and counted.
inline constexpr std::chrono::seconds close_bound{10};

// When the page's process dies, the window loads the page again, unless it has died
// `page_failures_given_up` times within `page_failure_window`: then it gives the page up and
// shows a message instead.
inline constexpr std::size_t page_failures_given_up = 3;
inline constexpr std::chrono::seconds page_failure_window{60};

enum class PageFailureVerdict { reload, give_up };

// The deaths of one window's page, in the order they came.
class PageFailures {
  public:
    // Notes a death at `now` (a steady clock's time, later than the one before) and says what
    // the window does about it.
    PageFailureVerdict record(std::chrono::steady_clock::time_point now);

  private:
    std::vector<std::chrono::steady_clock::time_point> recent_;
};

}  // namespace veltrow
