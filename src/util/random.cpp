#include "util/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace util {

common::Error FillRandom(void* buf, size_t n) {
    auto* p = static_cast<unsigned char*>(buf);
    while (n > 0) {
        ssize_t got = getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return common::Errorf("乱数の取得に失敗: {}", std::strerror(errno));
        }
        p += got;
        n -= static_cast<size_t>(got);
    }
    return {};
}

}  // namespace util
