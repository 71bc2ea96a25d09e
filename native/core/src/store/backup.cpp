#include "veltrow/store/backup.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <vector>

#include "veltrow/calendar_time.h"
#include "veltrow/paths.h"
#include "veltrow/store/sqlite.h"

namespace veltrow {
namespace {

constexpr std::string_view daily_prefix = "veltrow-";
constexpr std::string_view import_prefix = "veltrow-import-";
constexpr std::string_view backup_suffix = ".sqlite3";
constexpr std::string_view time_shape = "dddddddd-dddddd";  // YYYYMMDD-HHMMSS
constexpr std::string_view partial_suffix = ".partial";
// What SQLite may keep beside the temporary file while it writes it.
constexpr std::string_view partial_companions[] = {"", "-journal", "-wal", "-shm"};

std::string_view prefix_of(BackupKind kind) {
    return kind == BackupKind::daily ? daily_prefix : import_prefix;
}

std::string format_time(std::time_t when, const char* format) {
    const std::tm local = local_calendar(when);
    char text[32];
    const std::size_t size = std::strftime(text, sizeof text, format, &local);
    return {text, size};
}

// True for a name backup_file_name gives for `kind`; a file of any other name is left alone.
bool is_backup_name(std::string_view name, BackupKind kind) {
    const std::string_view prefix = prefix_of(kind);
    if (name.size() != prefix.size() + time_shape.size() + backup_suffix.size() ||
        !name.starts_with(prefix) || !name.ends_with(backup_suffix)) {
        return false;
    }
    const std::string_view time = name.substr(prefix.size(), time_shape.size());
    for (std::size_t i = 0; i < time.size(); ++i) {
        const bool digit = time[i] >= '0' && time[i] <= '9';
        if (time_shape[i] == 'd' ? !digit : time[i] != time_shape[i]) {
            return false;
        }
    }
    return true;
}

// True for the temporary name of a backup of either kind, or for a file SQLite keeps beside it.
bool is_partial_backup_name(std::string_view name) {
    for (const std::string_view companion : partial_companions) {
        if (!name.ends_with(companion))
            continue;
        std::string_view written = name.substr(0, name.size() - companion.size());
        if (!written.ends_with(partial_suffix))
            continue;
        written.remove_suffix(partial_suffix.size());
        if (is_backup_name(written, BackupKind::daily) ||
            is_backup_name(written, BackupKind::import))
            return true;
    }
    return false;
}

std::filesystem::path partial_path_of(const std::filesystem::path& target) {
    std::filesystem::path partial = target;
    partial += partial_suffix;
    return partial;
}

// True when something, even a dangling link, stands at `path`. A status that cannot be read
// counts as nothing: writing there then fails with the system's own reason.
bool is_taken(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    return !error && status.type() != std::filesystem::file_type::not_found;
}

// The names in `directory`. Listing stops quietly at an error: the files it could not list are
// only left for later.
std::vector<std::string> file_names(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
         it.increment(error)) {
        names.push_back(path_as_utf8(it->path().filename()));
    }
    return names;
}

// Copies the database at `database` into a new one at `target` and leaves the copy in
// rollback-journal mode, so the file stands on its own.
Result<void> copy_database(const std::filesystem::path& database,
                           const std::filesystem::path& target) {
    auto source = Connection::open(database, SQLITE_OPEN_READONLY);
    if (!source) {
        return std::move(source).failure();
    }
    sqlite3_busy_timeout(source.value().get(), busy_timeout_ms);
    auto opened = Connection::open(target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!opened) {
        return std::move(opened).failure();
    }
    Connection& copy = opened.value();
    sqlite3_busy_timeout(copy.get(), busy_timeout_ms);
    sqlite3_backup* backup = sqlite3_backup_init(copy.get(), "main", source.value().get(), "main");
    if (backup == nullptr) {
        return Failure{copy.error_message(), {}, copy.error_kind()};
    }
    const int stepped = sqlite3_backup_step(backup, -1);
    const int finished = sqlite3_backup_finish(backup);
    if (stepped != SQLITE_DONE || finished != SQLITE_OK) {
        return Failure{copy.error_message(), {}, copy.error_kind()};
    }
    // The copy carries the source's WAL mark in its header; a backup must open without a -wal.
    if (sqlite3_exec(copy.get(), "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
        return Failure{copy.error_message(), {}, copy.error_kind()};
    }
    return {};
}

// Removes what backups whose process died before their rename left in `directory`. The store
// writes its backups while it holds the database's write lock, so no two of its backups run at
// once and none can take a name between the age check and the removal.
void remove_abandoned_partials(const std::filesystem::path& directory,
                               const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        if (is_partial_backup_name(name))
            remove_abandoned_write(directory / path_from_utf8(name));
    }
}

}  // namespace

bool is_abandoned_write(const std::filesystem::path& file, std::filesystem::file_time_type now) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(file, error);
    if (error || status.type() != std::filesystem::file_type::regular)
        return false;
    const auto modified = std::filesystem::last_write_time(file, error);
    return !error && modified <= now && now - modified >= abandoned_write_age;
}

bool remove_abandoned_write(const std::filesystem::path& file) {
    if (!is_abandoned_write(file, std::filesystem::file_time_type::clock::now()))
        return false;
    std::error_code error;
    return std::filesystem::remove(file, error) && !error;
}

std::string backup_file_name(BackupKind kind, std::time_t when) {
    return std::string(prefix_of(kind)) + format_time(when, "%Y%m%d-%H%M%S") +
           std::string(backup_suffix);
}

bool has_backup_of_day(const std::filesystem::path& directory, std::time_t when) {
    const std::string day_prefix = std::string(daily_prefix) + format_time(when, "%Y%m%d") + "-";
    for (const std::string& name : file_names(directory)) {
        if (is_backup_name(name, BackupKind::daily) && name.starts_with(day_prefix))
            return true;
    }
    return false;
}

Result<std::filesystem::path> back_up_database(const std::filesystem::path& database,
                                               const std::filesystem::path& directory,
                                               BackupKind kind, std::time_t when) {
    std::filesystem::path target = directory / backup_file_name(kind, when);
    const auto refuse = [&](std::string_view cause) {
        return fail("Could not back up the Veltrow data to " + path_as_utf8(target), cause,
                    FailureKind::io);
    };
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) {
        return refuse(error.message());
    }
    remove_abandoned_partials(directory, file_names(directory));
    // Two backups of a kind within one second (two imports in a row) must not overwrite each
    // other, nor may this one write into the temporary file of a backup still under way: the
    // later one waits for the next second whose name and temporary name are both free.
    for (std::time_t later = when; is_taken(target) || is_taken(partial_path_of(target)); ++later) {
        target = directory / backup_file_name(kind, later + 1);
    }
    const std::filesystem::path partial = partial_path_of(target);
    if (auto copied = copy_database(database, partial); !copied) {
        std::filesystem::remove(partial, error);
        return refuse(copied.error());
    }
    std::filesystem::rename(partial, target, error);
    if (error) {
        std::filesystem::remove(partial, error);
        return refuse(error.message());
    }
    return target;
}

// Backup names sort by the time they were taken; the oldest of each kind beyond its kept number
// go.
void remove_old_backups(const std::filesystem::path& directory) {
    const std::vector<std::string> names = file_names(directory);
    for (const auto& [kind, kept] : {std::pair{BackupKind::daily, kept_daily_backups},
                                     std::pair{BackupKind::import, kept_import_backups}}) {
        std::vector<std::string> backups;
        for (const std::string& name : names) {
            if (is_backup_name(name, kind))
                backups.push_back(name);
        }
        if (backups.size() <= kept)
            continue;
        std::sort(backups.begin(), backups.end());
        std::error_code error;
        for (std::size_t i = 0; i + kept < backups.size(); ++i) {
            std::filesystem::remove(directory / path_from_utf8(backups[i]), error);
        }
    }
}

}  // namespace veltrow
