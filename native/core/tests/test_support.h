// Shared fixtures for the core tests: a private data directory, environment overrides and small
// workspaces. The tests build for Linux and Windows alike: a path handed to SQLite goes through
// veltrow::path_as_utf8, never path::c_str() or path::string(), which are wide or in the system's
// code page on Windows.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veltrow/page/assets.h"
#include "veltrow/paths.h"
#include "veltrow/records.h"
#include "veltrow/store/store.h"

namespace veltrow::testing {

// A fresh directory below the system's temporary folder, removed again with the fixture. Its
// name holds non-ASCII characters, as a user's name in a real profile path may, so every test
// that stores something also shows that paths reach SQLite and the file system intact. Throws
// std::runtime_error when no directory can be made. On Windows a file that is still open, such as
// a database with a live connection, cannot be removed: close connections before removing what
// holds them, in a test and before the fixture goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Sets the environment variable `name` to `value`, or removes it given std::nullopt, for the life
// of the guard; the previous state comes back when the guard goes. On Windows a variable cannot
// hold the empty string, so "" removes the variable there too. The
// environment belongs to the whole process: use guards from the test's own thread only.
class EnvironmentGuard {
  public:
    EnvironmentGuard(std::string name, const std::optional<std::string>& value);
    ~EnvironmentGuard();
    EnvironmentGuard(const EnvironmentGuard&) = delete;
    EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;

  private:
    std::string name_;
    std::optional<std::string> previous_;
};

// The data directory lookup the store sees: <root>/com.marbeck.veltrow.
DataDirectoryLookup lookup_in(const std::filesystem::path& root);

Project project(std::string id, std::string name);
Task task(std::string id, std::string project_id, std::string title);

// Two projects and three tasks, interleaved across the projects, one completed.
AppData sample_workspace();

// Runs `sql` on its own connection to `database` and gives the first column of the first row as
// text (empty when there is none). Throws std::runtime_error with SQLite's message on failure.
std::string query_text(const std::filesystem::path& database, const std::string& sql);
void exec_sql(const std::filesystem::path& database, const std::string& sql);

// The bytes of a file; empty when it cannot be read.
std::string file_bytes(const std::filesystem::path& file);

// The UTF-8 form of `point`, below U+10000. Tests make the bidirectional controls with it, so that
// no literal in a test file holds one and no line of it is shown reordered.
std::string utf8(char32_t point);

// Dates the last change of the file or folder `path` `age` before now (after now for a negative
// age). Throws when the system refuses.
void set_age(const std::filesystem::path& path, std::chrono::seconds age);

// Every regular file directly in `folder`, by name, with its bytes; empty when there is no
// folder.
std::map<std::string, std::string> folder_contents(const std::filesystem::path& folder);

// What a command-line action without a window printed, and its exit status.
struct CommandOutcome {
    int status;
    std::string out;
    std::string err;
};

// Runs the command line `arguments` as the app does without a window, on the data directory
// `lookup` gives.
CommandOutcome run_command_line(const DataDirectoryLookup& lookup,
                                const std::vector<std::string_view>& arguments);

// A test with a private home: its data directory and store, files written beside them, and the
// command line run on them.
class HomeTest : public ::testing::Test {
  protected:
    DataDirectoryLookup lookup() const { return lookup_in(dir_.path()); }
    std::filesystem::path data_dir() const { return dir_.path() / application_id; }
    std::filesystem::path database() const { return data_dir() / database_file_name; }

    CommandOutcome run(const std::vector<std::string_view>& arguments) const {
        return run_command_line(lookup(), arguments);
    }
    // Writes `content` into the file `name` in the home, and gives its path.
    std::filesystem::path write(const std::string& name, const std::string& content) const;
    // The stored workspace; a failure to read it fails the test.
    AppData stored() const;
    // Stores `workspace` as the store's first workspace.
    void seed(const AppData& workspace) const;

    TempDir dir_;
};

// A small page in the asset table's own stored form, compressed the way the build compresses it.
class FixtureTable {
  public:
    explicit FixtureTable(const std::map<std::string, std::string>& files);

    AssetTable table() const { return {assets_, slots_}; }

  private:
    std::vector<std::string> keys_;
    std::vector<std::vector<unsigned char>> stored_;
    std::vector<std::size_t> plain_sizes_;
    std::vector<Asset> assets_;
    std::vector<std::string_view> key_views_;
    std::vector<std::uint16_t> slots_;
};

}  // namespace veltrow::testing
