#include "veltrow/backup.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <vector>

#include "veltrow/paths.h"
#include "veltrow/sqlite.h"

namespace veltrow {
namespace {

constexpr std::string_view backup_prefix = "veltrow-";
constexpr std::string_view backup_suffix = ".sqlite3";

std::tm local_time(std::time_t when) {
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &when);
#else
    localtime_r(&when, &local);
#endif
    return local;
}

std::string format_time(std::time_t when, const char* format) {
    const std::tm local = local_time(when);
    char text[32];
    const std::size_t size = std::strftime(text, sizeof text, format, &local);
    return std::string(text, size);
}

bool is_backup_name(const std::string& name) {
    return name.size() == backup_file_name(0).size() && name.starts_with(backup_prefix) &&
           name.ends_with(backup_suffix);
}

// Backup names sort by the time they were taken; the oldest beyond the kept number go. A file
// that cannot be removed now is tried again after the next backup.
void remove_old_backups(const std::filesystem::path& directory) {
    std::vector<std::filesystem::path> backups;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        if (is_backup_name(path_as_utf8(entry.path().filename())))
            backups.push_back(entry.path());
    }
    if (backups.size() <= kept_backups)
        return;
    std::sort(backups.begin(), backups.end());
    for (std::size_t i = 0; i + kept_backups < backups.size(); ++i) {
        std::filesystem::remove(backups[i], error);
    }
}

// Copies the database at `database` into a new one at `target` and leaves the copy in
// rollback-journal mode, so the file stands on its own.
Result<void> copy_database(const std::filesystem::path& database,
                           const std::filesystem::path& target) {
    auto source = Connection::open(database, SQLITE_OPEN_READONLY);
    if (!source) {
        return std::move(source).failure();
    }
    auto opened = Connection::open(target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!opened) {
        return std::move(opened).failure();
    }
    Connection& copy = opened.value();
    sqlite3_backup* backup = sqlite3_backup_init(copy.get(), "main", source.value().get(), "main");
    if (backup == nullptr) {
        return Failure{copy.error_message()};
    }
    const int stepped = sqlite3_backup_step(backup, -1);
    const int finished = sqlite3_backup_finish(backup);
    if (stepped != SQLITE_DONE || finished != SQLITE_OK) {
        return Failure{copy.error_message()};
    }
    // The copy carries the source's WAL mark in its header; a backup must open without a -wal.
    if (sqlite3_exec(copy.get(), "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
        return Failure{copy.error_message()};
    }
    return {};
}

}  // namespace

std::string backup_file_name(std::time_t when) {
    return std::string(backup_prefix) + format_time(when, "%Y%m%d-%H%M%S") +
           std::string(backup_suffix);
}

bool has_backup_of_day(const std::filesystem::path& directory, std::time_t when) {
    const std::string day_prefix = std::string(backup_prefix) + format_time(when, "%Y%m%d") + "-";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        const std::string name = path_as_utf8(entry.path().filename());
        if (is_backup_name(name) && name.starts_with(day_prefix))
            return true;
    }
    return false;
}

Result<std::filesystem::path> back_up_database(const std::filesystem::path& database,
                                               const std::filesystem::path& directory,
                                               std::time_t when) {
    std::filesystem::path target = directory / backup_file_name(when);
    const auto refuse = [&](std::string_view cause) {
        return fail("Could not back up the Veltrow data to " + path_as_utf8(target), cause);
    };
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) {
        return refuse(error.message());
    }
    // Two backups within one second (an import right after a save) must not overwrite each
    // other; the later one waits for the next free second's name.
    for (std::time_t later = when; std::filesystem::exists(target, error); ++later) {
        target = directory / backup_file_name(later + 1);
    }
    std::filesystem::path partial = target;
    partial += ".partial";
    std::filesystem::remove(partial, error);
    if (auto copied = copy_database(database, partial); !copied) {
        std::filesystem::remove(partial, error);
        return refuse(copied.error());
    }
    std::filesystem::rename(partial, target, error);
    if (error) {
        std::filesystem::remove(partial, error);
        return refuse(error.message());
    }
    remove_old_backups(directory);
    return target;
}

}  // namespace veltrow
