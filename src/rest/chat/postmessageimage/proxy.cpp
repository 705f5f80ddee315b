#include "rest/chat/postmessageimage/proxy.hpp"

#include "rest/handler.hpp"

namespace rest::chat::postmessageimage {

void Proxy(httpserver::Request& r, httpserver::ResponseWriter& w) {
    static const httpserver::Handler handler = CreateHandler("POST", std::string(ApiPath));
    handler(r, w);
}

}  // namespace rest::chat::postmessageimage
