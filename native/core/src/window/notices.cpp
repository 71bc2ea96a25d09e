// The texts the person is shown outside the page, and the once-a-day rule of backup warnings
// (see notices.h).
#include "veltrow/window/notices.h"

#include <fstream>
#include <system_error>

namespace veltrow {

DesktopNotice backup_failure_notice(std::string_view cause) {
    return {"backup-failed", "Today's backup was not written",
            "Veltrow could not write today's backup: " + std::string(cause)};
}

DesktopNotice unsaved_changes_notice(std::string_view path) {
    // The cause or path reaches these texts as a view, which + does not join to a string, so it is
    // copied first.
    const std::string where(path);
    return {"changes-not-saved", "Your last changes were not saved",
            "Veltrow kept them in " + where + ". Bring them back with: veltrow --import " + where};
}

std::string unsaved_changes_report(std::string_view path) {
    const std::string where(path);
    return "the changes that could not be saved are kept in " + where +
           "; bring them back with veltrow --import " + where;
}

// The count and the minute are written out here, not taken from page_failures_given_up and
// page_failure_window; a change to those needs one here.
std::string page_given_up_message(std::string_view cause) {
    return "Veltrow's page stopped working three times within a minute (" + std::string(cause) +
           "), so it is not loaded again.\n\nEvery change that reached the store is kept. Close "
           "this window and start Veltrow again.";
}

bool first_backup_warning_today(const std::optional<std::filesystem::path>& cache_folder,
                                const std::string& today, std::string& told_day) {
    if (told_day == today)
        return false;
    // Set before the folder is looked at, so the caller is told once a day even when no marker can
    // be kept.
    told_day = today;
    if (!cache_folder)
        return true;
    const std::filesystem::path marker = *cache_folder / backup_warning_day_file;
    std::string last;
    // A missing or unreadable marker leaves this empty, which counts as not yet told. Reading by
    // word also drops the line end written below.
    std::ifstream(marker) >> last;
    if (last == today)
        return false;
    std::error_code ignored;
    // Failures are ignored from here on: the warning is shown anyway, and at worst a later run
    // repeats it.
    std::filesystem::create_directories(*cache_folder, ignored);
    // The same bytes on every system: Windows would end a text-mode line with "\r\n".
    std::ofstream(marker, std::ios::binary | std::ios::trunc) << today << "\n";
    return true;
}

}  // namespace veltrow
