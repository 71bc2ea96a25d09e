// Fingerprints of workspaces and of what a store holds (see fingerprint.h).
#include "store/fingerprint.h"

#include <cstring>

#include "store/rows.h"
#include "store/sql_steps.h"

namespace veltrow {

namespace {

constexpr const char* select_fingerprint_sql =
    "SELECT value FROM metadata WHERE key = 'fingerprint'";

// Hashes words rather than bytes: a save fingerprints the whole workspace, and a 10,000-task one
// is a few megabytes. Every text is preceded by its length, so no two field layouts collide.
class FingerprintHasher {
  public:
    // The product carries low bits upwards, and the shift brings high bits back down, so each word
    // affects what follows. Order matters: feeding 1 then 2 gives another state than 2 then 1.
    void number(std::uint64_t value) {
        state_ = (state_ ^ value) * 0x9e3779b97f4a7c15ULL;
        state_ ^= state_ >> 29;
    }

    void text(std::string_view value) {
        number(value.size());
        std::size_t i = 0;
        // memcpy reads the bytes without needing them aligned. The word takes the machine's byte
        // order, so the same text can hash differently on a machine of the other order. An 11-byte
        // text feeds three words: 11, its first 8 bytes, and its last 3 padded with zeros.
        for (; i + 8 <= value.size(); i += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, value.data() + i, 8);
            number(word);
        }
        // Zero padding gives "a" and "a" with a trailing null byte the same word; the lengths fed
        // first, 1 and 2, keep them apart.
        if (i < value.size()) {
            std::uint64_t word = 0;
            std::memcpy(&word, value.data() + i, value.size() - i);
            number(word);
        }
    }

    WorkspaceFingerprint finish() const {
        std::uint64_t h = state_;
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        h *= 0xc4ceb9fe1a85ec53ULL;
        h ^= h >> 33;
        return h;
    }

  private:
    std::uint64_t state_ = 0xcbf29ce484222325ULL;
};

}  // namespace

// Values recorded in existing stores depend on this field order, so a change here makes them
// disagree with what is computed for the same rows. The order of projects and tasks counts too,
// though no position is hashed.
WorkspaceFingerprint fingerprint_of(const AppData& workspace) {
    FingerprintHasher hasher;
    hasher.number(workspace.projects.size());
    for (const Project& project : workspace.projects) {
        for (const std::string* field : {&project.id, &project.name, &project.description,
                                         &project.color, &project.created_at}) {
            hasher.text(*field);
        }
    }
    hasher.number(workspace.tasks.size());
    for (const Task& task : workspace.tasks) {
        for (const std::string* field : {&task.id, &task.project_id, &task.title, &task.note,
                                         &task.due_date, &task.priority, &task.created_at}) {
            hasher.text(*field);
        }
        hasher.number(task.completed ? 1 : 0);
        // The flag keeps an absent time apart from an empty one: absent feeds 0, empty feeds 1 and
        // then a length of 0.
        hasher.number(task.completed_at ? 1 : 0);
        if (task.completed_at) {
            hasher.text(*task.completed_at);
        }
    }
    return hasher.finish();
}

namespace store_detail {

std::string fingerprint_text(WorkspaceFingerprint fingerprint) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(16, '0');
    // Fills from the right, four bits a turn, and leaves leading zeros in place: 0x1f gives
    // fourteen zeros and then "1f".
    for (int i = 15; i >= 0; --i, fingerprint >>= 4) {
        text[static_cast<std::size_t>(i)] = digits[fingerprint & 0xf];
    }
    return text;
}

// The fingerprint the last save recorded; none when the store was written by a version that
// recorded none.
Result<std::optional<WorkspaceFingerprint>> recorded_fingerprint(Connection& connection) {
    auto prepared =
        prepare(connection, select_fingerprint_sql, "Could not inspect the Veltrow database");
    if (!prepared) {
        return std::move(prepared).failure();
    }
    sqlite3_stmt* statement = prepared.value().get();
    const int code = sqlite3_step(statement);
    if (code == SQLITE_DONE) {
        return std::optional<WorkspaceFingerprint>();
    }
    if (code != SQLITE_ROW) {
        return connection.failure("Could not inspect the Veltrow database");
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    WorkspaceFingerprint value = 0;
    // A value that is not 16 lower-case hexadecimal digits counts as none recorded rather than as
    // an error, so stored_fingerprint falls back to the rows. The text belongs to the statement,
    // which must outlive the loop below.
    if (text == nullptr || std::strlen(text) != 16) {
        return std::optional<WorkspaceFingerprint>();
    }
    for (const char* c = text; *c != '\0'; ++c) {
        const int digit = *c >= '0' && *c <= '9'   ? *c - '0'
                          : *c >= 'a' && *c <= 'f' ? *c - 'a' + 10
                                                   : -1;
        if (digit < 0) {
            return std::optional<WorkspaceFingerprint>();
        }
        // Sixteen digits of four bits fill 64 bits exactly. A text ending in "1f" adds 1, then 1 *
        // 16 + 15 = 31.
        value = value << 4 | static_cast<unsigned>(digit);
    }
    return std::optional<WorkspaceFingerprint>(value);
}

// The fingerprint of what is stored: the recorded one, or one computed from the rows.
Result<WorkspaceFingerprint> stored_fingerprint(Connection& connection) {
    auto recorded = recorded_fingerprint(connection);
    if (!recorded) {
        return std::move(recorded).failure();
    }
    if (recorded.value()) {
        return *recorded.value();
    }
    auto stored = read_rows(connection);
    if (!stored) {
        return std::move(stored).failure();
    }
    return fingerprint_of(stored.value());
}

}  // namespace store_detail

}  // namespace veltrow
