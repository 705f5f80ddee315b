// Headers is an ordered multimap of HTTP header fields whose names compare
// without regard to ASCII case. Both the server side and the backend client use it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace common {

class Headers {
public:
    using Field = std::pair<std::string, std::string>;

    // Get returns the first value of |name|, or "" when absent.
    std::string Get(std::string_view name) const;
    // Has reports whether any field named |name| exists (even with an empty value).
    bool Has(std::string_view name) const;
    // Values returns every value of |name| in order.
    std::vector<std::string> Values(std::string_view name) const;
    // Set replaces every field named |name| with one field.
    void Set(std::string_view name, std::string_view value);
    // Add appends a field.
    void Add(std::string_view name, std::string_view value);
    // Del removes every field named |name|.
    void Del(std::string_view name);

    const std::vector<Field>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }

    static bool NameEquals(std::string_view a, std::string_view b);

private:
    std::vector<Field> fields_;
};

}  // namespace common
