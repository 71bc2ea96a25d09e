// The start snapshot: the page's start screen as it drew it when the window last closed, kept in
// the cache folder, so that the next start can show the stored workspace at once and bring it to
// life after.
//
// A snapshot is served only when it is exactly true: the store's recorded fingerprint is the one
// of the workspace the snapshot holds, the local date is the one it was drawn on, and the page
// build is the one that drew it. Anything else serves the index document as it is.
#pragma once

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "veltrow/page/assets.h"
#include "veltrow/paths.h"
#include "veltrow/records.h"
#include "veltrow/result.h"
#include "veltrow/store/store.h"

namespace veltrow {

inline constexpr std::string_view start_snapshot_file_name = "start-snapshot";
// A larger file is never written, and is removed unread.
inline constexpr std::size_t start_snapshot_limit = std::size_t{4} * 1024 * 1024;

struct StartSnapshot {
    WorkspaceFingerprint fingerprint = 0;  // of `workspace`
    std::string date;                      // the local day it was drawn on, "YYYY-MM-DD"
    std::string build;                     // the page build that drew it
    int view_height = 0;                   // the height of the view it was drawn for, in pixels
    std::string html;                      // the root element's content
    std::string workspace;                 // the workspace it shows, as load_data answers it
};

// The local calendar day of `time`, "YYYY-MM-DD".
std::string local_day(std::time_t time);

// What tells one page build from another: the application's version and a hash over every asset
// the page is served from.
std::string page_build(std::string_view version, const AssetTable& assets);

// A snapshot from what the page sends: the drawn start screen, the workspace it shows, the day it
// was drawn on and the view's height. Fails when the workspace does not decode, the day is not
// `today`, or the snapshot would exceed start_snapshot_limit.
Result<StartSnapshot> make_start_snapshot(std::string html, const AppData& workspace,
                                          std::string date, int view_height, std::string build,
                                          std::string_view today);

// The file form, and back. Decoding fails on anything but a whole, well-formed file.
std::string encode_start_snapshot(const StartSnapshot& snapshot);
Result<StartSnapshot> decode_start_snapshot(std::string_view file);

// Writes the snapshot into `directory` (made when missing) through a file beside it and a rename,
// so that a reader finds the old snapshot or the new one, never a part.
Result<void> write_start_snapshot(const std::filesystem::path& directory,
                                  const StartSnapshot& snapshot);

// The snapshot in `directory` when it may be served now: whole, within the limit, of `today`, of
// `build`, and of the workspace whose fingerprint the store recorded. A snapshot that may not be
// served is removed; nothing is an error.
std::optional<StartSnapshot> take_start_snapshot(const std::filesystem::path& directory,
                                                 const DataDirectoryLookup& data_directory,
                                                 std::string_view today, std::string_view build);

// A window that shows `snapshot` until the store answers starts from its workspace: a save it
// makes before then is checked against it and, when the store changed meanwhile, merged with what
// others stored, as after a load. A workspace that does not decode to the snapshot's fingerprint
// leaves the session without a base, and such a save is refused as stale.
void start_from_snapshot(StoreSession& session, const StartSnapshot& snapshot);

// The index document with the snapshot drawn inside its root element and its start data (the
// view's height and the workspace) in a JSON script element beside it, for the page to bring to
// life. So that the engine draws it as soon as it has read it, as it would a document without
// script, the style sheets of `assets` it links are put inside it, and its module script is
// loaded only after that first frame, by a small inline script that also keeps the clicks made
// before the page takes them (in `window.veltrowEarlyClicks`, ended by its `stop()`). None when
// the document has no empty root element to fill. The inline style and script elements carry
// `nonce` (unless it is empty), the one the document's security policy names.
std::optional<std::string> index_with_start_snapshot(std::string_view index,
                                                     const StartSnapshot& snapshot,
                                                     const AssetTable* assets = nullptr,
                                                     std::string_view nonce = {});

}  // namespace veltrow
