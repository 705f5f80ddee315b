#include "rest/chat/postmessagelocation/proxy.hpp"

#include "rest/handler.hpp"

namespace rest::chat::postmessagelocation {

void Proxy(httpserver::Request& r, httpserver::ResponseWriter& w) {
    static const httpserver::Handler handler = CreateHandler("POST", std::string(ApiPath));
    handler(r, w);
}

}  // namespace rest::chat::postmessagelocation
