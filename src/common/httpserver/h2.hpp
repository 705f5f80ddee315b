// Cleartext HTTP/2 session on one connection. Frames are read and written on
// the connection's own I/O loop; each stream's handler runs on a thread of
// its own and talks to the loop through posted work.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nghttp2/nghttp2.h>

#include "common/httpserver/internal.hpp"

namespace httpserver::detail {

struct H2Stream;

class H2Conn : public std::enable_shared_from_this<H2Conn> {
public:
    H2Conn(std::shared_ptr<Server::Impl> srv, tcp protocol, tcp::socket::native_handle_type fd);
    ~H2Conn();

    // Run serves the session: |initial| holds bytes already read from the
    // client; |upgrade| is the HTTP/1.1 request that asked for the switch
    // (answered on stream 1) with its decoded |settings|. Returns when the
    // session is over and every handler has finished, or after ForceClose.
    void Run(std::string initial, std::optional<Request> upgrade, std::string settings);

    bool CloseIfIdle();
    void BeginStop();
    void ForceClose();

private:
    friend struct H2Stream;
    friend struct H2Callbacks;
    friend class H2Response;
    friend class H2Body;

    std::shared_ptr<H2Stream> newStream(int32_t id);
    void startHandler(const std::shared_ptr<H2Stream>& s);
    void handlerMain(std::shared_ptr<H2Stream> s, Request req);
    void handlerDone(const std::shared_ptr<H2Stream>& s);
    void forget(int32_t id);
    void doRead();
    void doSend();
    void maybeClose();
    void closeSocket();
    void goAway();

    std::shared_ptr<Server::Impl> srv_;
    asio::io_context ioc_;
    tcp::socket sock_;
    tcp::socket::native_handle_type fd_;
    std::mutex fd_mu_;
    bool fd_closed_ = false;

    nghttp2_session* session_ = nullptr;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
    std::map<int32_t, std::shared_ptr<H2Stream>> streams_;
    std::atomic<int> busy_{0};  // open streams, readable from other threads
    int handlers_ = 0;
    bool writing_ = false;
    bool session_done_ = false;
    bool stopping_ = false;
    bool goaway_sent_ = false;
    std::string wbuf_;
    char rbuf_[16384];
    std::string remote_, local_;
};

}  // namespace httpserver::detail
