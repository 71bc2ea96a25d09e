#include "veltrow/exchange/exchange.h"

#include <array>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "veltrow/exchange/codec.h"
#include "veltrow/store/backup.h"

namespace veltrow {
namespace {

// Every SQLite 3 database file starts with these 16 bytes.
constexpr std::array<char, 16> sqlite_header{'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                             'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

Result<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return fail("Could not read " + path_as_utf8(path), std::strerror(errno), FailureKind::io);
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return fail("Could not read " + path_as_utf8(path), std::strerror(errno), FailureKind::io);
    }
    return text;
}

bool is_database(const std::string& content) {
    return content.size() >= sqlite_header.size() &&
           std::memcmp(content.data(), sqlite_header.data(), sqlite_header.size()) == 0;
}

// `path` with its links followed as far as it exists; as given when even that fails.
std::filesystem::path resolved(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) {
        return path;
    }
    std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : canonical;
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

}  // namespace

Result<void> check_export_target(const DataDirectoryLookup& lookup,
                                 const std::filesystem::path& target) {
    auto directory = lookup();
    if (!directory) {
        return {};
    }
    const std::filesystem::path database = directory.value() / database_file_name;
    const std::filesystem::path file = resolved(target);
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::filesystem::path own = database;
        own += suffix;
        if (file == resolved(own) || same_file(target, own)) {
            return Failure{std::string(own_data_text)};
        }
    }
    const std::filesystem::path backups = directory.value() / backups_directory_name;
    const std::filesystem::path backups_resolved = resolved(backups);
    for (std::filesystem::path folder = file.parent_path();; folder = folder.parent_path()) {
        if (folder == backups_resolved || same_file(folder, backups)) {
            return Failure{std::string(own_data_text)};
        }
        if (folder == folder.parent_path() || folder.empty()) {
            break;
        }
    }
    return {};
}

bool looks_like_icalendar(std::string_view text) {
    if (text.starts_with("\xef\xbb\xbf")) {
        text.remove_prefix(3);
    }
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) {
        return false;
    }
    constexpr std::string_view begin = "BEGIN:VCALENDAR";
    const std::string_view head = text.substr(start, begin.size());
    if (head.size() != begin.size()) {
        return false;
    }
    for (std::size_t i = 0; i < begin.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(head[i])) != begin[i]) {
            return false;
        }
    }
    return true;
}

ExportFormat export_format_for(std::string_view path) {
    constexpr std::string_view extension = ".ics";
    if (path.size() < extension.size()) {
        return ExportFormat::json;
    }
    const std::string_view tail = path.substr(path.size() - extension.size());
    for (std::size_t i = 0; i < extension.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(tail[i])) != extension[i]) {
            return ExportFormat::json;
        }
    }
    return ExportFormat::icalendar;
}

Result<std::string> export_workspace(const DataDirectoryLookup& lookup, ExportFormat format,
                                     std::string_view version, std::time_t now) {
    auto workspace = read_stored_workspace(lookup);
    if (!workspace) {
        return std::move(workspace).failure();
    }
    if (format == ExportFormat::icalendar) {
#ifdef VELTROW_ICALENDAR
        return encode_icalendar(workspace.value(), version, now);
#else
        (void)version, (void)now;
        return Failure{std::string(icalendar_missing_text), {}, FailureKind::refused};
#endif
    }
    return encode_app_data(workspace.value());
}

Result<AppData> read_workspace_file(const std::filesystem::path& path) {
    auto content = read_file(path);
    if (!content) {
        return std::move(content).failure();
    }
    if (is_database(content.value())) {
        return read_database_file(path);
    }
    if (looks_like_icalendar(content.value())) {
        return Failure{std::string(icalendar_import_text), {}, FailureKind::invalid_input};
    }
    return decode_app_data(content.value());
}

Result<AppData> import_workspace(const DataDirectoryLookup& lookup,
                                 const std::filesystem::path& path, StoreSession& session) {
    // The file is read and decoded before the store is opened, so a file that is no workspace
    // leaves no trace, not even a backup.
    auto workspace = read_workspace_file(path);
    if (!workspace) {
        return std::move(workspace).failure();
    }
    if (auto imported = import_into_store(lookup, workspace.value(), session); !imported) {
        return std::move(imported).failure();
    }
    return workspace;
}

Result<AddedTasks> add_icalendar_file(const DataDirectoryLookup& lookup,
                                      const std::filesystem::path& path, StoreSession& session) {
#ifndef VELTROW_ICALENDAR
    (void)lookup, (void)path, (void)session;
    return Failure{std::string(icalendar_missing_text), {}, FailureKind::refused};
#else
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (!error && size > icalendar_size_limit) {
        return Failure{"the file is larger than 100 MB", {}, FailureKind::invalid_input};
    }
    auto content = read_file(path);
    if (!content) {
        return std::move(content).failure();
    }
    // A file that grew after its size was taken.
    if (content.value().size() > icalendar_size_limit) {
        return Failure{"the file is larger than 100 MB", {}, FailureKind::invalid_input};
    }
    const std::time_t now = session.now();
    auto read = decode_icalendar(content.value(), path_as_utf8(path.stem()), now);
    if (!read) {
        return std::move(read).failure();
    }
    content.value().clear();
    content.value().shrink_to_fit();
    AddedTasks added;
    auto stored = add_to_store(
        lookup,
        [&](AppData& workspace) {
            added = add_tasks(workspace, read.value(), now);
            return added.added > 0;
        },
        session);
    if (!stored) {
        return std::move(stored).failure();
    }
    return added;
#endif
}

}  // namespace veltrow
