// Move-only owners of SQLite handles. Statements must be finalized before their connection is
// closed: a Statement never outlives the Connection that prepared it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "veltrow/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace veltrow {

// How long every connection of the store, its backups included, waits on another connection's
// lock before it gives up with "database is locked".
inline constexpr int busy_timeout_ms = 5000;

namespace detail {
struct ConnectionCloser {
    void operator()(sqlite3* handle) const;
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* handle) const;
};
}  // namespace detail

class Statement;

class Connection {
  public:
    // Adopts `handle` (which may be null); it is closed when the Connection goes away.
    explicit Connection(sqlite3* handle) : handle_(handle) {}

    // Opens the database file at `path` (handed to SQLite as UTF-8) with sqlite3_open_v2's
    // `flags`, for use by one thread at a time. Fails with SQLite's own message.
    static Result<Connection> open(const std::filesystem::path& path, int flags);

    sqlite3* get() const { return handle_.get(); }

    // SQLite's message for the last failure on this connection.
    std::string error_message() const;
    // The kind of the last failure on this connection, from SQLite's error code.
    FailureKind error_kind() const;
    // "{attempt}: {SQLite's message}", of the kind error_kind() gives.
    Failure failure(std::string_view attempt) const {
        return fail(attempt, error_message(), error_kind());
    }

    // True while an explicit transaction is open.
    bool in_transaction() const;

  private:
    std::unique_ptr<sqlite3, detail::ConnectionCloser> handle_;
};

class Statement {
  public:
    Statement() = default;
    explicit Statement(sqlite3_stmt* handle) : handle_(handle) {}

    sqlite3_stmt* get() const { return handle_.get(); }

  private:
    std::unique_ptr<sqlite3_stmt, detail::StatementFinalizer> handle_;
};

// An open transaction on a connection. It rolls back when it goes away without commit(), so every
// early return of a failed operation leaves the database as it was. Must not outlive the
// connection.
class Transaction {
  public:
    // DEFERRED takes the write lock at the first write; IMMEDIATE takes it at once (waiting up to
    // the connection's busy timeout), so that what is read inside stays true until the commit.
    enum class Lock { deferred, immediate };

    // Opens a transaction; fails with "Could not start a database transaction: {SQLite's text}".
    static Result<Transaction> begin(Connection& connection, Lock lock);

    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    ~Transaction();

    // Commits; on failure the transaction is rolled back and the text says why, starting with
    // `attempt`.
    Result<void> commit(std::string_view attempt);

  private:
    explicit Transaction(Connection& connection) : connection_(&connection) {}
    void roll_back();

    Connection* connection_;  // null once committed, rolled back or moved from
};

}  // namespace veltrow
