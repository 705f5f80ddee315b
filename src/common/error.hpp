// Errors are values: an Error is empty on success, or carries a message and an
// optional wrapped cause. Identity survives wrapping, so callers can test for a
// known error value anywhere in the chain with Is().
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace common {

class Error {
public:
    // Error() is the empty error: success.
    Error() = default;

    // New makes a fresh error value with its own identity.
    static Error New(std::string message) {
        return Error(std::make_shared<const Node>(Node{std::move(message), nullptr}));
    }

    // Wrap makes an error whose message is |message| (which should already
    // contain the cause's text) and keeps |cause| attached for Is().
    static Error Wrap(std::string message, const Error& cause) {
        return Error(std::make_shared<const Node>(Node{std::move(message), cause.node_}));
    }

    explicit operator bool() const { return node_ != nullptr; }
    bool ok() const { return node_ == nullptr; }

    // message is the full text ("%v" of the error); empty for success.
    const std::string& message() const {
        static const std::string empty;
        return node_ ? node_->message : empty;
    }

    // cause is the wrapped error, or the empty error.
    Error cause() const { return node_ && node_->cause ? Error(node_->cause) : Error(); }

    // Is reports whether |target| is this error or any error it wraps.
    bool Is(const Error& target) const {
        if (!target.node_) return node_ == nullptr;
        for (auto n = node_; n; n = n->cause)
            if (n == target.node_) return true;
        return false;
    }

private:
    struct Node {
        std::string message;
        std::shared_ptr<const Node> cause;
    };
    explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
    std::shared_ptr<const Node> node_;
};

// Errorf formats a new error. Use WrapErrorf when a cause should stay attached.
template <typename... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
    return Error::New(fmt::format(f, std::forward<Args>(args)...));
}

// WrapErrorf formats the message (the caller passes cause.message() where the
// cause's text belongs) and keeps |cause| attached.
template <typename... Args>
Error WrapErrorf(const Error& cause, fmt::format_string<Args...> f, Args&&... args) {
    return Error::Wrap(fmt::format(f, std::forward<Args>(args)...), cause);
}

// Result holds a value or an error.
template <typename T>
class Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Error err) : err_(std::move(err)) {}

    bool ok() const { return !err_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return err_; }
    T& value() { return *value_; }
    const T& value() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }

private:
    std::optional<T> value_;
    Error err_;
};

}  // namespace common
