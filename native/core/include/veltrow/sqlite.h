// Move-only owners of SQLite handles. Statements must be finalized before their connection is
// closed: a Statement never outlives the Connection that prepared it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace veltrow {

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

    sqlite3* get() const { return handle_.get(); }

    // SQLite's message for the last failure on this connection.
    std::string error_message() const;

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

}  // namespace veltrow
