// A bare TCP byte forwarder, used by the benchmark as the floor of what any
// proxy running as a process of its own adds to a call: each accepted client
// gets its own backend connection, and bytes are copied both ways as they
// come, with no parsing at all. One thread, one epoll set.
//
//   forwarder LISTEN_PORT BACKEND_PORT   (both on 127.0.0.1)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

void noDelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Sockets stay blocking: the benchmark's messages are small, so a write that
// waits for the peer only happens when the peer has stopped reading.
bool writeAll(int fd, const char* p, ssize_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, static_cast<size_t>(n));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= w;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: forwarder LISTEN_PORT BACKEND_PORT\n");
        return 2;
    }
    const int listen_port = std::atoi(argv[1]);
    const int backend_port = std::atoi(argv[2]);
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in la = loopback(listen_port);
    if (ls < 0 || bind(ls, reinterpret_cast<sockaddr*>(&la), sizeof la) != 0 || listen(ls, 512) != 0) {
        std::perror("forwarder: listen");
        return 1;
    }
    int ep = epoll_create1(0);
    epoll_event lev{};
    lev.events = EPOLLIN;
    lev.data.fd = ls;
    if (ep < 0 || epoll_ctl(ep, EPOLL_CTL_ADD, ls, &lev) != 0) {
        std::perror("forwarder: epoll");
        return 1;
    }
    std::unordered_map<int, int> peer;
    auto drop = [&](int fd) {
        auto it = peer.find(fd);
        if (it == peer.end()) return;
        const int other = it->second;
        peer.erase(fd);
        peer.erase(other);
        close(fd);  // closing also takes the socket out of the epoll set
        close(other);
    };
    static char buf[64 * 1024];
    epoll_event events[256];
    for (;;) {
        const int n = epoll_wait(ep, events, 256, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::perror("forwarder: epoll_wait");
            return 1;
        }
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == ls) {
                const int c = accept(ls, nullptr, nullptr);
                if (c < 0) continue;
                const int b = socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in ba = loopback(backend_port);
                if (b < 0 || connect(b, reinterpret_cast<sockaddr*>(&ba), sizeof ba) != 0) {
                    close(c);
                    if (b >= 0) close(b);
                    continue;
                }
                noDelay(c);
                noDelay(b);
                epoll_event ce{}, be{};
                ce.events = be.events = EPOLLIN;
                ce.data.fd = c;
                be.data.fd = b;
                peer[c] = b;
                peer[b] = c;
                if (epoll_ctl(ep, EPOLL_CTL_ADD, c, &ce) != 0 || epoll_ctl(ep, EPOLL_CTL_ADD, b, &be) != 0) drop(c);
                continue;
            }
            auto it = peer.find(fd);
            if (it == peer.end()) continue;  // dropped earlier in this batch
            const ssize_t r = read(fd, buf, sizeof buf);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0 || !writeAll(it->second, buf, r)) drop(fd);
        }
    }
}
