#include "common/headers.hpp"

#include <algorithm>

namespace common {

bool Headers::NameEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y) return false;
    }
    return true;
}

std::string Headers::Get(std::string_view name) const {
    for (const auto& f : fields_)
        if (NameEquals(f.first, name)) return f.second;
    return {};
}

bool Headers::Has(std::string_view name) const {
    return std::any_of(fields_.begin(), fields_.end(),
                       [&](const Field& f) { return NameEquals(f.first, name); });
}

std::vector<std::string> Headers::Values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& f : fields_)
        if (NameEquals(f.first, name)) out.push_back(f.second);
    return out;
}

void Headers::Set(std::string_view name, std::string_view value) {
    Del(name);
    Add(name, value);
}

void Headers::Add(std::string_view name, std::string_view value) {
    fields_.emplace_back(std::string(name), std::string(value));
}

void Headers::Del(std::string_view name) {
    fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                                 [&](const Field& f) { return NameEquals(f.first, name); }),
                  fields_.end());
}

}  // namespace common
