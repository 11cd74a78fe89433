#pragma once
// Failures of a system call are values: an OS error number, never an exception.
// Below every layer, so that term, backup and main share one vocabulary of errors.
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace halvorn::base {

struct IoError {
    int code = 0;  // errno value
    friend bool operator==(const IoError&, const IoError&) = default;
};

// The captured errno of the call that just failed.
IoError last_os_error();

// Name of the error's kind, e.g. "NotFound", "BrokenPipe"; "Uncategorized" for the rest.
std::string_view kind_name(int code);

// `Os { code: 5, kind: Uncategorized, message: "Input/output error" }`
std::string debug_form(const IoError& error);

// `Input/output error (os error 5)`
std::string display_form(const IoError& error);

// A value or an IoError.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::move(value)) {}                 // NOLINT: implicit by design
    Result(IoError error) : state_(error) {}                      // NOLINT
    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    T& operator*() { return value(); }
    T* operator->() { return &value(); }
    const IoError& error() const { return std::get<1>(state_); }

private:
    std::variant<T, IoError> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(IoError error) : error_(error), failed_(true) {}       // NOLINT
    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const IoError& error() const { return error_; }

private:
    IoError error_{};
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace halvorn::base
