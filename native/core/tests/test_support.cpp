/*
 * Supplies what the tests share: temporary directories, guarded environment variables, sample
 * records, raw SQLite access, file helpers, compressed fixtures and a way to run the command line
 * in memory. The SQLite helpers open their own connection for each call, so tests can inspect or
 * damage a database without the store's code. Set-up that cannot be completed is mostly reported
 * by throwing std::runtime_error, which GoogleTest records as a failure of the running test.
 * TempDir and EnvironmentGuard undo their effect in their destructors, so clean-up also happens
 * when an assertion ends a test early.
 */
#include "test_support.h"

#include <brotli/encode.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

#include "veltrow/cli/command_line.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace veltrow::testing {
namespace {

// No value means the variable is removed. An empty value differs by platform: setenv keeps the
// variable with empty contents, while _putenv_s removes it.
void set_environment(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    // The C runtime keeps its own copy of the environment, which getenv reads; _putenv_s updates
    // it and the process's, and removes the variable when given the empty string.
    _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
    if (value) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
#endif
}

}  // namespace

TempDir::TempDir() {
    const std::filesystem::path parent = std::filesystem::temp_directory_path();
    std::random_device seed;
    std::mt19937_64 random(seed());
    // create_directory makes the directory only when nothing of that name exists, so a name
    // taken by another test process is simply skipped.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path candidate = parent / u8"veltrow-test-Zoë-日本-";
        // += appends to the last path component, whereas /= would start a new one below it. The
        // name contains non-ASCII letters, so paths under it also exercise the conversion to
        // UTF-8.
        candidate += std::to_string(random());
        // Returns false when the directory already exists and throws on other errors, such as a
        // parent that is not writable, so the loop retries name clashes alone.
        if (std::filesystem::create_directory(candidate)) {
            path_ = std::move(candidate);
            return;
        }
    }
    throw std::runtime_error("no free temporary directory name below " + path_as_utf8(parent));
}

// A test may have taken away permissions on the directory, which would block its removal, so the
// owner's are added back first. Both calls use the error_code form because an exception leaving a
// destructor would end the whole test program.
TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

EnvironmentGuard::EnvironmentGuard(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
    // The old value is copied before the change, since the pointer from getenv may become invalid
    // once the variable is set. If the variable was not set, previous_ stays empty and the
    // destructor removes it again.
    if (const char* current = std::getenv(name_.c_str())) {
        previous_ = current;
    }
    set_environment(name_, value);
}

EnvironmentGuard::~EnvironmentGuard() {
    set_environment(name_, previous_);
}

// Copies root into the lambda, so the lookup may outlive the caller's path. It only builds the
// path and creates nothing on disk.
DataDirectoryLookup lookup_in(const std::filesystem::path& root) {
    return [root]() -> Result<std::filesystem::path> { return root / application_id; };
}

// The timestamp is fixed, so two projects built from the same arguments compare equal.
Project project(std::string id, std::string name) {
    return Project{std::move(id), std::move(name), "", "#ff7a59", "2026-01-02T03:04:05.678Z"};
}

// Starts unfinished, with no completion time and with "medium", one of the three priorities the
// schema accepts.
Task task(std::string id, std::string project_id, std::string title) {
    return Task{std::move(id), std::move(project_id),      std::move(title), "", "", "medium",
                false,         "2026-01-02T03:04:05.678Z", std::nullopt};
}

// Tests refer to these records by index and expect their titles in error messages, so changing the
// order or the names breaks them. The tasks alternate between the projects (work, home, work),
// which exposes a load that groups them by project.
AppData sample_workspace() {
    AppData workspace;
    workspace.projects = {project("p-home", "Home"), project("p-work", "Work")};
    workspace.projects[1].description = "Day job";
    workspace.tasks = {task("t-1", "p-work", "Write report"), task("t-2", "p-home", "Buy milk"),
                       task("t-3", "p-work", "Call Ana")};
    workspace.tasks[1].completed = true;
    workspace.tasks[1].completed_at = "2026-01-03T10:00:00.000Z";
    workspace.tasks[2].due_date = "2026-02-01";
    workspace.tasks[2].priority = "high";
    // Double quotes and a line break show whether text survives storage and escaping unchanged.
    workspace.tasks[2].note = "Ask about \"the plan\"\nand dates";
    return workspace;
}

namespace {
// SQLite normally returns a handle even when opening fails. The message is read from it and copied
// before the close frees it. On success the caller must close the handle. No busy timeout is set,
// so statements on it fail at once when they meet a lock.
sqlite3* open_raw(const std::filesystem::path& database) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path_as_utf8(database).c_str(), &db) != SQLITE_OK) {
        std::string message = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error("open: " + message);
    }
    return db;
}
}  // namespace

// Gives the first column of the first row as text. No row and a NULL both come back as an empty
// string, so a query that must tell them apart has to do so in its SQL.
std::string query_text(const std::filesystem::path& database, const std::string& sql) {
    sqlite3* db = open_raw(database);
    sqlite3_stmt* statement = nullptr;
    std::string result;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        std::string message = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error("prepare: " + message);
    }
    if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr) {
        // The text belongs to the statement, so it is copied before sqlite3_finalize releases it.
        result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return result;
}

// Unlike query_text, this runs several statements separated by semicolons and stops at the first
// that fails. Earlier ones stay in effect unless the SQL opened a transaction.
void exec_sql(const std::filesystem::path& database, const std::string& sql) {
    sqlite3* db = open_raw(database);
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // The message was allocated by SQLite, so it is copied and then released with
        // sqlite3_free.
        std::string message = error ? error : "unknown";
        sqlite3_free(error);
        sqlite3_close(db);
        throw std::runtime_error("exec: " + message);
    }
    sqlite3_close(db);
}

void set_age(const std::filesystem::path& path, std::chrono::seconds age) {
#ifdef _WIN32
    // The C++ library's setter is refused there; the system's own call is not. File times count
    // 100-nanosecond steps.
    HANDLE handle = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot open " + path_as_utf8(path) + " to date it");
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // Joins the two 32-bit halves into one 64-bit number so the subtraction can borrow across
    // them. An age of 2 seconds takes off 20,000,000 steps.
    ULARGE_INTEGER steps;
    steps.LowPart = now.dwLowDateTime;
    steps.HighPart = now.dwHighDateTime;
    steps.QuadPart -= static_cast<ULONGLONG>(age.count() * 10'000'000LL);
    FILETIME dated{steps.LowPart, steps.HighPart};
    const BOOL set = SetFileTime(handle, nullptr, nullptr, &dated);
    // Closed before the result is examined, so the throw below does not leave the handle open.
    CloseHandle(handle);
    if (!set)
        throw std::runtime_error("cannot date " + path_as_utf8(path));
#else
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
#endif
}

// The longest form here is three bytes, so point must not exceed 0xFFFF. For example, 0xE9 becomes
// C3 A9: 0xE9 >> 6 is 3, giving 0xC0 | 3, and the low six bits 0x29 give 0x80 | 0x29. In the same
// way 0x65E5 becomes E6 97 A5.
std::string utf8(char32_t point) {
    std::string text;
    if (point < 0x80) {
        text += static_cast<char>(point);
    } else if (point < 0x800) {
        text += static_cast<char>(0xc0 | (point >> 6));
        text += static_cast<char>(0x80 | (point & 0x3f));
    } else {
        text += static_cast<char>(0xe0 | (point >> 12));
        text += static_cast<char>(0x80 | ((point >> 6) & 0x3f));
        text += static_cast<char>(0x80 | (point & 0x3f));
    }
    return text;
}

// Binary mode keeps line endings as they are on disk. A file that cannot be opened reads as an
// empty string, just like an empty file.
std::string file_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Looks at regular files directly in the folder and does not descend. A missing folder gives an
// empty map, because the iterator reports through the error code and does not throw.
std::map<std::string, std::string> folder_contents(const std::filesystem::path& folder) {
    std::map<std::string, std::string> contents;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_regular_file(error)) {
            contents[path_as_utf8(it->path().filename())] = file_bytes(it->path());
        }
    }
    return contents;
}

FixtureTable::FixtureTable(const std::map<std::string, std::string>& files) {
    for (const auto& [key, plain] : files) {
        std::vector<unsigned char> stored(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
        // Goes in as the room available in the buffer and comes back as the number of bytes
        // written; the resize below then cuts off the unused tail.
        std::size_t size = stored.size();
        if (BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                  BROTLI_MODE_GENERIC, plain.size(),
                                  reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                                  stored.data()) == BROTLI_FALSE) {
            throw std::runtime_error("Brotli could not compress " + key);
        }
        stored.resize(size);
        keys_.push_back(key);
        stored_.push_back(std::move(stored));
        plain_sizes_.push_back(plain.size());
    }
    // A second pass on purpose: the vectors have stopped growing, so whatever the assets and key
    // views refer to inside them will not be moved by a reallocation. Index i means the same file
    // in each of these vectors.
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        assets_.push_back(Asset{keys_[i], stored_[i], plain_sizes_[i]});
        key_views_.push_back(keys_[i]);
    }
    slots_ = build_asset_slots(key_views_);
}

// Arguments that do not parse return exit_usage with the message as error output, and no command
// runs. Otherwise both streams are captured in memory, and the fixed version text keeps the output
// predictable.
CommandOutcome run_command_line(const DataDirectoryLookup& lookup,
                                const std::vector<std::string_view>& arguments) {
    auto command = parse_command_line(arguments);
    if (!command)
        return {exit_usage, "", command.error()};
    std::ostringstream out, err;
    const int status = run_without_window(command.value(), lookup, "1.2.3", out, err);
    return {status, out.str(), err.str()};
}

std::filesystem::path HomeTest::write(const std::string& name, const std::string& content) const {
    std::filesystem::path file = dir_.path() / name;
    // The temporary stream is closed at the end of this statement, so the contents are written out
    // before the path is returned. An existing file is overwritten.
    std::ofstream(file, std::ios::binary) << content;
    return file;
}

// Reads through a new session, so the result does not depend on one the test itself used. On a
// store that was not yet initialised, this load also sets the flag, and a seed after it has no
// effect.
AppData HomeTest::stored() const {
    StoreSession reader;
    auto loaded = load_stored_workspace(lookup(), std::nullopt, reader);
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error());
    return loaded ? loaded.value() : AppData{};
}

// Works by offering the workspace to a first load, so it must run before anything else initialises
// the store; later the offer is ignored and the assertion still passes. A failing ASSERT here
// leaves this function but not the test that called it.
void HomeTest::seed(const AppData& workspace) const {
    StoreSession session;
    ASSERT_TRUE(load_stored_workspace(lookup(), workspace, session));
}

}  // namespace veltrow::testing
