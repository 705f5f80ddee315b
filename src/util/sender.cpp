#include "util/sender.hpp"

namespace util {

Sender SendHttp = [](for_common::ClientRequest& req, int retryMax, for_common::ResponseSink* sink) {
    return for_common::SendHttp(req, retryMax, sink);
};

}  // namespace util
