// The HTTP/2 server session with frames in: each input follows the client
// preface on a real cleartext connection to a server in this process (small
// head limits and reset allowance, so that inputs reach them), whose handler
// takes each request body in and answers. The client then ends its side; the
// session must end too, and the sanitizers and the memory limit watch
// everything in between.
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio.hpp>

#include "common/httpserver/server.hpp"
#include "fuzz_support.hpp"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

void echoSize(httpserver::Request& r, httpserver::ResponseWriter& w) {
    char buf[16384];
    size_t total = 0;
    if (r.body)
        for (size_t n; (n = r.body->Read(buf, sizeof buf)) > 0;) total += n;
    w.headers().Set("X-Path", r.path);
    w.Write("read " + std::to_string(total));
}

httpserver::Server& server() {
    static httpserver::Server* const server = [] {
        fuzz::Quiet();
        auto* server = new httpserver::Server(echoSize, /*h2c=*/true);  // lives as long as the process
        httpserver::Server::Limits limits;
        limits.max_header_bytes = 4096;
        limits.max_header_fields = 16;
        limits.h2_reset_burst = 20;
        limits.h2_reset_rate = 0;
        server->SetLimits(limits);
        if (auto err = server->Listen(0)) fuzz::Check(false, "cannot listen", err.message());
        std::thread([server] { (void)server->Serve(); }).detach();
        return server;
    }();
    return *server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int port = server().port();
    asio::io_context io;
    tcp::socket sock(io);
    boost::system::error_code ec;
    // libFuzzer's once-a-second timer signal may interrupt the connect: that
    // attempt is dropped and another made.
    for (int attempt = 0; attempt < 5; ++attempt) {
        sock.close(ec);
        sock.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)}, ec);
        if (ec != asio::error::interrupted) break;
    }
    fuzz::Check(!ec, "cannot connect", ec.message());

    // A write may fail once the server has given up on the connection.
    std::array<asio::const_buffer, 2> out{asio::buffer(kPreface.data(), kPreface.size()), asio::buffer(data, size)};
    asio::write(sock, out, ec);
    sock.shutdown(tcp::socket::shutdown_send, ec);

    std::array<char, 65536> buf;
    bool ended = false;
    std::function<void()> readMore = [&] {
        sock.async_read_some(asio::buffer(buf), [&](const boost::system::error_code& rec, size_t) {
            if (rec) ended = true;
            else readMore();
        });
    };
    readMore();
    io.run_for(std::chrono::seconds(5));
    fuzz::Check(ended, "the session outlived the client's end by 5 s");
    // The leak check after each input must not meet the server halfway
    // through ending the connection: wait until it has let go of it.
    for (int i = 0; i < 5000 && server().OpenConnections() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    fuzz::Check(server().OpenConnections() == 0, "the server kept the connection 1 s after closing it");
    return 0;
}
