// Nullable is a body value that is either set or not set. Unlike an optional
// member it is never left out of a body: not set is written as null.
#pragma once

#include <optional>
#include <utility>

namespace util {

template <class T>
class Nullable {
public:
    Nullable() = default;
    Nullable(T v) : v_(std::move(v)) {}

    bool valid() const { return v_.has_value(); }
    const T& value() const { return *v_; }
    void reset() { v_.reset(); }
    friend bool operator==(const Nullable&, const Nullable&) = default;

private:
    std::optional<T> v_;
};

}  // namespace util
