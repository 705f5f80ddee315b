// Test double for the process environment: a guard that sets or unsets
// variables for one test and puts each back as it found it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/env.hpp"

namespace env::testing {

// EnvGuard remembers each variable before its first change through the guard
// and restores them all when it goes out of scope. Tests share one process
// environment, so a value left behind would leak into later cases.
class EnvGuard {
public:
    EnvGuard() = default;
    // One variable: |value| set, or unset when there is none.
    EnvGuard(const std::string& name, const std::optional<std::string>& value) { Set(name, value); }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

    // Undone newest first, so a variable changed twice ends as it began.
    ~EnvGuard() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->value) env::Set(it->name, *it->value);
            else env::Unset(it->name);
        }
    }

    // Set gives |name| the |value|, or unsets it when there is none.
    void Set(const std::string& name, const std::optional<std::string>& value) {
        std::string old;
        saved_.push_back({name, env::Lookup(name, &old) ? std::optional<std::string>(std::move(old)) : std::nullopt});
        if (value) env::Set(name, *value);
        else env::Unset(name);
    }
    void Unset(const std::string& name) { Set(name, std::nullopt); }

private:
    struct Saved {
        std::string name;
        std::optional<std::string> value;  // none: it was unset
    };
    std::vector<Saved> saved_;
};

}  // namespace env::testing
