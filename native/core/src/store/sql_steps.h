// The SQL steps every part of the store takes the same way: running and preparing statements,
// binding text, stepping an insert, and reading text columns and whole queries, each failing with
// a text that says what was attempted.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veltrow/result.h"
#include "veltrow/store/sqlite.h"

namespace veltrow::store_detail {

Result<void> exec(Connection& connection, const char* sql, std::string_view attempt);
Result<Statement> prepare(Connection& connection, const char* sql, std::string_view attempt);
void bind_text(sqlite3_stmt* statement, int index, std::string_view text);
Result<void> run_insert(Connection& connection, sqlite3_stmt* statement, std::string_view attempt);
Result<void> column_text(sqlite3_stmt* statement, int column, std::string& target);

// Reads every row of `sql` into `list`. The three stages fail with their own words: preparing
// ("Could not read {what}"), the first step that starts the query ("Could not query {what}"),
// and later rows or column conversion ("Could not decode {what}"). No partial list is given.
template <typename Record, typename ReadRow>
Result<std::vector<Record>> read_all(Connection& connection, const char* sql, std::string_view what,
                                     ReadRow read_row) {
    auto prepared = prepare(connection, sql, "Could not read " + std::string(what));
    if (!prepared) {
        return std::move(prepared).failure();
    }
    sqlite3_stmt* statement = prepared.value().get();
    std::vector<Record> list;
    for (bool first = true;; first = false) {
        const int code = sqlite3_step(statement);
        if (code == SQLITE_DONE) {
            break;
        }
        if (code != SQLITE_ROW) {
            return connection.failure((first ? "Could not query " : "Could not decode ") +
                                      std::string(what));
        }
        Record record;
        if (auto read = read_row(statement, record); !read) {
            return fail("Could not decode " + std::string(what), read.error());
        }
        list.push_back(std::move(record));
    }
    return list;
}

}  // namespace veltrow::store_detail
