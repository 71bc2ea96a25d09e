#include "veltrow/sqlite.h"

#include <sqlite3.h>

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

std::string Connection::error_message() const {
    if (!handle_) {
        return "out of memory";
    }
    return sqlite3_errmsg(handle_.get());
}

bool Connection::in_transaction() const {
    return handle_ && sqlite3_get_autocommit(handle_.get()) == 0;
}

}  // namespace veltrow
