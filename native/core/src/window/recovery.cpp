/*
 * Keeps a workspace that could not be saved as a JSON file in the data directory, named by the
 * local time to the second. The text goes to a partial file first, which takes the final name only
 * once it is written and closed without error. A failure to write or rename removes the partial
 * file and is returned to the caller.
 */
#include "veltrow/window/recovery.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>

#include "veltrow/calendar_time.h"
#include "veltrow/exchange/codec.h"

namespace veltrow {
namespace {

std::string stamp_of(std::time_t now) {
    const std::tm local = local_calendar(now);
    char text[32];
    // 5 March 2024, 09:07:02 gives 20240305-090702; the fixed widths make the names sort by time.
    std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

}  // namespace

Result<std::filesystem::path> keep_recovery(const DataDirectoryLookup& lookup,
                                            const AppData& workspace, std::time_t now) {
    const std::string attempt = "Could not keep the unsaved workspace";
    auto directory = lookup();
    if (!directory)
        return wrap(attempt, std::move(directory).failure());
    std::error_code error;
    std::filesystem::create_directories(directory.value(), error);
    if (error)
        return fail(attempt, error.message(), FailureKind::io);
    const std::string stamp = stamp_of(now);
    std::filesystem::path target;
    for (int n = 1;; ++n) {
        target = directory.value() /
                 ("recovery-" + stamp + (n == 1 ? "" : "-" + std::to_string(n)) + ".json");
        // A name is free only when the check itself worked; an error also returns false and must
        // not pass for a missing file.
        if (!std::filesystem::exists(target, error) && !error)
            break;
        // The hundredth name, ending in -100, is still tried before giving up.
        if (error || n == 100)
            return fail(attempt, error ? error.message() : "every name of this second is taken",
                        FailureKind::io);
    }
    std::filesystem::path partial = target;
    partial += ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << encode_app_data(workspace);
        // Closing writes out what is still buffered, so a full disk shows in the test below;
        // Windows also needs the file closed before it is removed or renamed.
        out.close();
        if (!out) {
            std::filesystem::remove(partial, error);
            return fail(attempt, "writing " + partial.string() + " failed", FailureKind::io);
        }
    }
    std::filesystem::rename(partial, target, error);
    if (error) {
        std::error_code ignored;
        // A second error code keeps the rename's reason for the message.
        std::filesystem::remove(partial, ignored);
        return fail(attempt, error.message(), FailureKind::io);
    }
    return target;
}

}  // namespace veltrow
