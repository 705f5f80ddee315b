#include "rest/chat/postmessageattached/proxy.hpp"

#include "rest/handler.hpp"

namespace rest::chat::postmessageattached {

void Proxy(httpserver::Request& r, httpserver::ResponseWriter& w) {
    static const httpserver::Handler handler = CreateHandler("POST", std::string(ApiPath));
    handler(r, w);
}

}  // namespace rest::chat::postmessageattached
