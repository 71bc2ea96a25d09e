// The store's layout: its tables, index and triggers, the marks in the file's header that say
// whose file it is and which layout it holds, and opening a store, which brings an older one up to
// date once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "veltrow/paths.h"
#include "veltrow/result.h"
#include "veltrow/store/sqlite.h"

namespace veltrow::store_detail {

// What a database file's header says about it.
struct StoreMarks {
    std::int64_t application_id = 0;
    std::int64_t layout = 0;
};

Result<StoreMarks> read_marks(Connection& connection, std::string_view attempt);

// Why this build must not read or write a file with these marks; empty when it may. A file with
// no application id is taken for a store from before the marks.
std::string refusal(const StoreMarks& marks);

struct OpenStore {
    std::filesystem::path directory;
    Connection connection;
};

// Opens the store in the application data directory, creating the directory and the file when
// they are missing. A refused file is left exactly as it was; a current one is only read; a new
// or older one is brought up to date under the write lock, waiting `busy_wait_ms` for it.
Result<OpenStore> open_store(const DataDirectoryLookup& lookup, int busy_wait_ms = busy_timeout_ms);

}  // namespace veltrow::store_detail
