// Temporary stand-in until the backend client lands; dropped on merge.
#include <cstdio>

#include "common/for_common/http_client.hpp"

namespace for_common {

namespace {

class fileBody : public BodySource {
public:
    explicit fileBody(std::string path) : path_(std::move(path)), f_(std::fopen(path_.c_str(), "rb")) {}
    ~fileBody() override {
        if (f_) std::fclose(f_);
    }
    size_t Read(char* buf, size_t n) override { return f_ ? std::fread(buf, 1, n, f_) : 0; }
    common::Error error() const override {
        return f_ ? common::Error() : common::Errorf("open {}", path_);
    }
    common::Error Rewind() override {
        if (!f_ || std::fseek(f_, 0, SEEK_SET) != 0) return common::Errorf("rewind {}", path_);
        return {};
    }
    std::optional<uint64_t> Size() const override { return std::nullopt; }

private:
    std::string path_;
    FILE* f_;
};

}  // namespace

// Only the relay tests' fake sender is used until then.
common::Result<ClientResponse> SendHttp(ClientRequest&, int, ResponseSink*) {
    return common::Error::New("backend client not built yet");
}

std::shared_ptr<BodySource> FileBody(std::string path) { return std::make_shared<fileBody>(std::move(path)); }

}  // namespace for_common
