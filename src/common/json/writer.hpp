// The one JSON writer of the system. Request bodies, control documents and
// tool input schemas are written with it, byte for byte in the backend's
// encoding: compact, members in the order they are written, "<" ">" "&" and
// U+2028/U+2029 escaped, invalid UTF-8 bytes as \ufffd, floats in their
// shortest round-trip form. nlohmann::json is used for parsing only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace json {

// AppendString appends |s| as a quoted JSON string.
void AppendString(std::string& out, std::string_view s);

// AppendFloat appends |v| in its shortest round-trip form, with an exponent
// only below 1e-6 or from 1e21 up (1e-7, 1e+21). |v| must be finite.
void AppendFloat(std::string& out, double v);

// AppendPlainDecimal appends |v| as a decimal number without exponent, using
// the shortest digits that read back to |v| (1e21 -> 1000000000000000000000).
// Negative zero is written as 0. |v| must be finite.
void AppendPlainDecimal(std::string& out, double v);

// Writer builds one JSON text. Commas are placed by the writer; the caller
// only opens, names and closes. A non-finite float makes the text invalid:
// error() then reports it and the caller must not use the text.
class Writer {
public:
    void Null();
    void Bool(bool v);
    void Int(int64_t v);
    void Uint(uint64_t v);
    void Float(double v);
    // Decimal writes a float as a plain decimal number (no exponent).
    void Decimal(double v);
    void String(std::string_view v);
    // Raw writes already encoded JSON text as one value.
    void Raw(std::string_view json);

    void BeginObject();
    // Key names the next member of the current object.
    void Key(std::string_view name);
    void EndObject();
    void BeginArray();
    void EndArray();

    const std::string& str() const { return out_; }
    std::string Take() { return std::move(out_); }
    // error is set after an unsupported value (NaN or an infinity).
    const common::Error& error() const { return err_; }

private:
    void beforeValue();

    std::string out_;
    // One entry per open container: whether it already holds an element.
    std::vector<bool> nonEmpty_;
    bool afterKey_ = false;
    common::Error err_;
};

}  // namespace json
