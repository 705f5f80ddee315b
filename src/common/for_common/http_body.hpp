// Internal to the backend client: only its http_*.cpp files in this folder
// include it. The in-memory body is shared because the transfer sends a
// small one inline, in the same write as the request head.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "common/for_common/http_client.hpp"

namespace for_common::detail {

class StringSource final : public BodySource {
public:
    explicit StringSource(std::string data) : data_(std::move(data)) {}
    size_t Read(char* buf, size_t n) override {
        const size_t k = std::min(n, data_.size() - pos_);
        std::memcpy(buf, data_.data() + pos_, k);
        pos_ += k;
        return k;
    }
    common::Error Rewind() override {
        pos_ = 0;
        return {};
    }
    bool Replayable() const override { return true; }
    std::optional<uint64_t> Size() const override { return data_.size(); }
    const std::string& data() const { return data_; }

private:
    std::string data_;
    size_t pos_ = 0;
};

}  // namespace for_common::detail
