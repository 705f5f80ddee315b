// Temporary stand-ins so this branch links before the backend client lands;
// dropped on merge.
#include "common/for_common/http_client.hpp"

namespace for_common {

namespace {
class TempStringBody : public BodySource {
public:
    explicit TempStringBody(std::string d) : data_(std::move(d)) {}
    size_t Read(char* buf, size_t n) override {
        const size_t k = std::min(n, data_.size() - pos_);
        data_.copy(buf, k, pos_);
        pos_ += k;
        return k;
    }
    common::Error Rewind() override {
        pos_ = 0;
        return {};
    }
    std::optional<uint64_t> Size() const override { return data_.size(); }

private:
    std::string data_;
    size_t pos_ = 0;
};
}  // namespace

std::shared_ptr<BodySource> StringBody(std::string data) { return std::make_shared<TempStringBody>(std::move(data)); }

common::Result<ClientResponse> SendHttp(ClientRequest&, int, ResponseSink*) {
    return common::Error::New("backend client not available in this build");
}

}  // namespace for_common
