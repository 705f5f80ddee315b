// JSON Schema objects as the tools publish them: derived once from an
// argument record, written in a fixed key order, and used to check the
// arguments of every call.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.hpp"

namespace tools {

struct Property;

// Schema holds the keywords the tools use. Absent keywords are not written.
struct Schema {
    // type is empty (no "type"), one type, or the pair {"null", T}.
    std::vector<std::string> type;
    std::vector<Property> properties;  // written only when not empty
    std::vector<Schema> items;         // zero or one element
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::optional<std::vector<std::string>> enumValues;
    std::optional<int64_t> minimum;
    std::vector<std::string> required;  // written only when not empty
    std::optional<bool> additionalProperties;
    std::optional<std::string> format;
};

struct Property {
    std::string name;
    Schema schema;
};

// Fragment is a ready schema piece that replaces the derived schema of every
// member of one type. Empty texts and an empty enum list are left out.
struct Fragment {
    std::string type;
    std::string title;
    std::vector<std::string> enumValues;
    std::string format;

    Schema ToSchema() const;
};

// Overrides maps an argument type to the fragment that stands for it.
using Overrides = std::map<std::type_index, Fragment>;

// Override pairs type |T| with |f| for building an Overrides table.
template <class T>
std::pair<const std::type_index, Fragment> Override(Fragment f) {
    return {std::type_index(typeid(T)), std::move(f)};
}

// WriteSchema writes |s| compactly with the keys in the order "type",
// "properties", "items", "title", "description", "enum", "minimum",
// "required", "additionalProperties", "format".
std::string WriteSchema(const Schema& s);

// Validate checks |value| against |schema| (parsed schema text): types (an
// integer is a number without a fraction; null only where admitted),
// "required", "additionalProperties" false, "items", "enum", "minimum" and
// nested objects. "format" and "title" are not checked. The error names the
// rule that failed and where.
common::Error Validate(const nlohmann::json& schema, const nlohmann::json& value);

}  // namespace tools
