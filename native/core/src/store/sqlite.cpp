#include "veltrow/store/sqlite.h"

#include <sqlite3.h>

#include <utility>

namespace veltrow {

namespace detail {
void ConnectionCloser::operator()(sqlite3* handle) const {
    // close_v2 defers the close until every statement is finalized, so an owner destroyed out
    // of order can never leave a half-closed handle behind.
    sqlite3_close_v2(handle);
}
void StatementFinalizer::operator()(sqlite3_stmt* handle) const {
    sqlite3_finalize(handle);
}
}  // namespace detail

Result<Connection> Connection::open(const std::filesystem::path& path, int flags) {
    const std::u8string name = path.u8string();
    if (name.find(u8'\0') != std::u8string::npos) {
        return Failure{"path contains a NUL byte"};
    }
    sqlite3* handle = nullptr;
    const int code = sqlite3_open_v2(reinterpret_cast<const char*>(name.c_str()), &handle,
                                     flags | SQLITE_OPEN_NOMUTEX, nullptr);
    // SQLite hands out a connection even when opening fails; adopt it first so it is closed.
    Connection connection(handle);
    if (code != SQLITE_OK) {
        if (handle)
            return Failure{connection.error_message(), {}, connection.error_kind()};
        return Failure{sqlite3_errstr(code)};
    }
    return connection;
}

std::string Connection::error_message() const {
    if (!handle_) {
        return "out of memory";
    }
    return sqlite3_errmsg(handle_.get());
}

FailureKind Connection::error_kind() const {
    if (!handle_)
        return FailureKind::other;
    switch (sqlite3_errcode(handle_.get())) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return FailureKind::busy;
        case SQLITE_CONSTRAINT:
        case SQLITE_MISMATCH:
        case SQLITE_TOOBIG:
            return FailureKind::invalid_input;
        case SQLITE_IOERR:
        case SQLITE_FULL:
        case SQLITE_CANTOPEN:
        case SQLITE_READONLY:
        case SQLITE_PERM:
            return FailureKind::io;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return FailureKind::invalid_input;
        default:
            return FailureKind::other;
    }
}

bool Connection::in_transaction() const {
    return handle_ && sqlite3_get_autocommit(handle_.get()) == 0;
}

Result<Transaction> Transaction::begin(Connection& connection, Lock lock) {
    const char* sql = lock == Lock::immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED";
    if (sqlite3_exec(connection.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return connection.failure("Could not start a database transaction");
    }
    return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept : connection_(other.connection_) {
    other.connection_ = nullptr;
}

Transaction::~Transaction() {
    roll_back();
}

Result<void> Transaction::commit(std::string_view attempt) {
    Connection* connection = std::exchange(connection_, nullptr);
    if (connection == nullptr) {
        return Failure{std::string(attempt) + ": the transaction is no longer open"};
    }
    if (sqlite3_exec(connection->get(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        Failure failure = connection->failure(attempt);
        connection_ = connection;
        roll_back();
        return failure;
    }
    return {};
}

void Transaction::roll_back() {
    Connection* connection = std::exchange(connection_, nullptr);
    // A failed step may have ended the transaction already (SQLite rolls back by itself on some
    // errors); roll back only what is still open. The failure that led here is the news, so the
    // rollback's own outcome is not reported.
    if (connection != nullptr && connection->in_transaction()) {
        sqlite3_exec(connection->get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

}  // namespace veltrow
