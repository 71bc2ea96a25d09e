// The store's common SQL steps (see sql_steps.h).
#include "store/sql_steps.h"

#include "simdjson.h"

namespace veltrow::store_detail {

Result<void> exec(Connection& connection, const char* sql, std::string_view attempt) {
    if (sqlite3_exec(connection.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return connection.failure(attempt);
    }
    return {};
}

Result<Statement> prepare(Connection& connection, const char* sql, std::string_view attempt) {
    sqlite3_stmt* handle = nullptr;
    const int code = sqlite3_prepare_v2(connection.get(), sql, -1, &handle, nullptr);
    Statement statement(handle);
    if (code != SQLITE_OK) {
        return connection.failure(attempt);
    }
    return statement;
}

// Binds a text that outlives the statement's next step, so SQLite need not copy it.
void bind_text(sqlite3_stmt* statement, int index, std::string_view text) {
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

// Steps an insert to its end and makes the statement ready for the next row. SQLite's message is
// taken before the reset so that it describes the failed step.
Result<void> run_insert(Connection& connection, sqlite3_stmt* statement, std::string_view attempt) {
    const int code = sqlite3_step(statement);
    if (code != SQLITE_DONE) {
        Failure failure = connection.failure(attempt);
        sqlite3_reset(statement);
        return failure;
    }
    sqlite3_reset(statement);
    return {};
}

// Reads one text column. Only completed_at may be NULL; anything but valid UTF-8 text is refused
// so that a damaged row never reaches the page as malformed JSON.
Result<void> column_text(sqlite3_stmt* statement, int column, std::string& target) {
    const int type = sqlite3_column_type(statement, column);
    if (type != SQLITE_TEXT) {
        static constexpr const char* type_names[] = {"", "Integer", "Real", "Text", "Blob", "Null"};
        return Failure{std::string("Invalid column type ") + type_names[type] +
                       " at index: " + std::to_string(column) +
                       ", name: " + sqlite3_column_name(statement, column)};
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
    if (!simdjson::validate_utf8(text, size)) {
        return Failure{std::string("invalid UTF-8 text at index: ") + std::to_string(column) +
                       ", name: " + sqlite3_column_name(statement, column)};
    }
    target.assign(text, size);
    return {};
}

}  // namespace veltrow::store_detail
