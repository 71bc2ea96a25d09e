// What the person is told outside the page: the desktop notifications of a failed backup and of
// changes a close could not store, the line on standard error that says where those changes went,
// the message that replaces a page given up, and the rule that tells of a failed backup at most
// once a day. The backend shows these texts as they are.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veltrow {

struct DesktopNotice {
    std::string id;  // the same id replaces an earlier notification of the same kind
    std::string title;
    std::string body;
    friend bool operator==(const DesktopNotice&, const DesktopNotice&) = default;
};

// A daily backup that could not be written, and why.
DesktopNotice backup_failure_notice(std::string_view cause);

// The changes a close could not store, kept in the recovery file at `path`.
DesktopNotice unsaved_changes_notice(std::string_view path);

// The same for standard error (without "veltrow: ").
std::string unsaved_changes_report(std::string_view path);

// What the window shows in place of a page whose process ended too often; `cause` says how it
// ended the last time ("it crashed").
std::string page_given_up_message(std::string_view cause);

// The file in the cache folder that keeps the day a failed backup was last told.
inline constexpr const char* backup_warning_day_file = "backup-warning-day";

// Whether a failed backup is told on the desktop on `today` ("YYYY-MM-DD"): at most once a local
// day, whichever run told it. `told_day` is this run's memory of the day it last told; the cache
// folder, when known, keeps that day for later runs. When the answer is true, `today` is recorded
// in both. A day that cannot be kept only means the person may be told once more.
bool first_backup_warning_today(const std::optional<std::filesystem::path>& cache_folder,
                                const std::string& today, std::string& told_day);

}  // namespace veltrow
