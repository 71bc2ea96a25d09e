// Shared fixtures for the core tests: a private data directory and small workspaces.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "veltrow/paths.h"
#include "veltrow/records.h"

namespace veltrow::testing {

// A fresh directory below the system's temporary folder, removed again with the fixture.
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

// The data directory lookup the store sees: <root>/com.marbeck.veltrow.
DataDirectoryLookup lookup_in(const std::filesystem::path& root);

Project project(std::string id, std::string name);
Task task(std::string id, std::string project_id, std::string title);

// Two projects and three tasks, interleaved across the projects, one completed.
AppData sample_workspace();

// Runs `sql` on its own connection to `database` and gives the first column of the first row as
// text (empty when there is none).
std::string query_text(const std::filesystem::path& database, const std::string& sql);
void exec_sql(const std::filesystem::path& database, const std::string& sql);

}  // namespace veltrow::testing
