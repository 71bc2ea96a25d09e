// A value or a failure text, the way every fallible operation in Veltrow answers.
//
// A failure text is one human-readable line: what was attempted, ": ", then the underlying
// error's own words. Results are values; nothing in the core throws across its interface.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace veltrow {

// What kind of failure a Result holds, for code and tests that branch on it; the text is for
// people.
enum class FailureKind {
    other,
    stale,          // the store holds a workspace other than the one this window loaded
    busy,           // another connection holds the database's lock past the wait
    invalid_input,  // the input does not decode, or breaks a rule of the store
    io,             // the file system or the disk failed
    not_found,      // a folder or file that is needed is not there
    incompatible,   // the file belongs to a newer version or to another program
    refused,        // a command the sender may not run, or that does not exist
};

// The failure side of a Result. Kept as its own type so that `return Failure{...}` reads as
// what it is and cannot be confused with a successful string value.
struct Failure {
    std::string text;
    // The underlying error's own words, the part of `text` after "{attempt}: ", when the failure
    // was made by fail(); empty otherwise.
    std::string cause = {};
    FailureKind kind = FailureKind::other;
};

template <typename T>
class [[nodiscard]] Result {
  public:
    Result(T value)
        : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
    Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}  // NOLINT

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Precondition: ok().
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }

    // Precondition: !ok().
    const std::string& error() const { return std::get<1>(state_).text; }
    FailureKind kind() const { return std::get<1>(state_).kind; }
    Failure failure() && { return std::get<1>(std::move(state_)); }

  private:
    std::variant<T, Failure> state_;
};

template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Failure failure) : failure_(std::move(failure)), ok_(false) {}  // NOLINT

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const std::string& error() const { return failure_.text; }
    FailureKind kind() const { return failure_.kind; }
    Failure failure() && { return std::move(failure_); }

  private:
    Failure failure_;
    bool ok_ = true;
};

// Builds the failure text "{attempt}: {cause}".
inline Failure fail(std::string_view attempt, std::string_view cause,
                    FailureKind kind = FailureKind::other) {
    std::string text;
    text.reserve(attempt.size() + 2 + cause.size());
    text.append(attempt).append(": ").append(cause);
    return Failure{std::move(text), std::string(cause), kind};
}

// The same failure, its text put after "{attempt}: ", its kind kept.
inline Failure wrap(std::string_view attempt, const Failure& inner) {
    Failure outer = fail(attempt, inner.text, inner.kind);
    outer.cause = inner.cause.empty() ? inner.text : inner.cause;
    return outer;
}

}  // namespace veltrow
