#include "tools/config.hpp"

#include "common/env.hpp"

namespace tools {

std::string NORVAK_BASEURL;

common::Error SetupEnv() {
    NORVAK_BASEURL = env::Get("NORVAK_BASEURL");
    if (NORVAK_BASEURL.empty())
        return common::Error::New("環境変数 NORVAK_BASEURL が指定されていません。");
    return {};
}

}  // namespace tools
