// Test support: a private redis-server on a free loopback port, and a direct
// connection to it for checks behind the client's back. Used by the session
// store and ticket store tests only.
#pragma once

#include <gtest/gtest.h>
#include <hiredis/hiredis.h>
#ifndef _WIN32
#include <signal.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/env.hpp"
#include "common/platform.hpp"

namespace redistest {

// freeLoopbackPort asks the system for a port nobody listens on.
inline int freeLoopbackPort() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket s(io);
    boost::system::error_code ec;
    s.open(boost::asio::ip::tcp::v4(), ec);
    if (!ec) s.bind({boost::asio::ip::address_v4::loopback(), 0}, ec);
    if (ec) return 0;
    const auto ep = s.local_endpoint(ec);
    return ec ? 0 : ep.port();
}

// Server runs redis-server without persistence for the lifetime of the object.
// A missing binary is a test failure, not a skip: the test dependencies
// install it. With NORVAK_TEST_REDIS_PORT set it uses the server running
// there instead (the Windows tests under wine, whose runner starts it on the
// host), emptied and with its users and password reset when the object goes.
class Server {
public:
    Server() {
        // As the process entry does: a command on a connection the server
        // dropped must fail, not end the test process.
        platform::IgnoreBrokenPipeSignal();
        std::string external;
        if (env::Lookup("NORVAK_TEST_REDIS_PORT", &external)) {
            port_ = std::atoi(external.c_str());
            shared_ = true;
            if (redisReply* r = Command({"FLUSHALL"})) freeReplyObject(r);
            else ADD_FAILURE() << "no redis-server answers on port " << port_;
            return;
        }
#ifdef _WIN32
        ADD_FAILURE() << "NORVAK_TEST_REDIS_PORT must name the port of a running redis-server";
#else
        port_ = freeLoopbackPort();
        if (port_ == 0) {
            ADD_FAILURE() << "no free loopback port";
            return;
        }
        std::string portText = std::to_string(port_);
        std::vector<std::string> args = {"redis-server", "--port", portText, "--bind", "127.0.0.1",
                                         "--save", "", "--appendonly", "no", "--loglevel", "warning"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Check for the binary first so that a missing one fails here loudly.
        if (::system("command -v redis-server >/dev/null 2>&1") != 0) {
            ADD_FAILURE() << "redis-server not found (install the test dependencies)";
            return;
        }
        pid_ = ::fork();
        if (pid_ < 0) {
            pid_ = 0;
            ADD_FAILURE() << "fork: " << std::strerror(errno);
            return;
        }
        if (pid_ == 0) {
            // The server goes when the test process goes, however it ends.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            int devnull = ::open("/dev/null", O_RDWR);
            if (devnull >= 0) {
                ::dup2(devnull, STDOUT_FILENO);
                ::dup2(devnull, STDERR_FILENO);
            }
            ::execvp("redis-server", argv.data());
            ::_exit(127);
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (redisReply* r = Command({"PING"})) {
                freeReplyObject(r);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "redis-server did not answer on port " << port_;
#endif
    }

    ~Server() {
        if (shared_) {
            // What the tests change: keys, the default user, other users.
            Text({"FLUSHALL"});
            Text({"CONFIG", "SET", "requirepass", ""});
            Text({"ACL", "SETUSER", "default", "reset", "on", "nopass", "~*", "&*", "+@all"});
            if (redisReply* r = Command({"ACL", "USERS"})) {
                std::vector<std::string> users;
                if (r->type == REDIS_REPLY_ARRAY)
                    for (size_t i = 0; i < r->elements; ++i)
                        if (std::string u(r->element[i]->str, r->element[i]->len); u != "default") users.push_back(u);
                freeReplyObject(r);
                for (const auto& u : users) Text({"ACL", "DELUSER", u});
            }
        }
        if (admin_) redisFree(admin_);
#ifndef _WIN32
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
#endif
    }

    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const { return port_; }

    // Command runs one command on the admin connection; null when the
    // connection failed (it is then reopened next time). Caller frees.
    redisReply* Command(const std::vector<std::string>& args) {
        if (!admin_) {
            admin_ = redisConnect("127.0.0.1", port_);
            if (!admin_ || admin_->err) {
                if (admin_) redisFree(admin_);
                admin_ = nullptr;
                return nullptr;
            }
        }
        std::vector<const char*> argv;
        std::vector<size_t> lens;
        for (const auto& a : args) {
            argv.push_back(a.data());
            lens.push_back(a.size());
        }
        auto* r = static_cast<redisReply*>(
            redisCommandArgv(admin_, static_cast<int>(argv.size()), argv.data(), lens.data()));
        if (!r) {
            redisFree(admin_);
            admin_ = nullptr;
        }
        return r;
    }

    // Text runs a command and renders its reply: a string or status as is,
    // an integer in decimal, nil as "(nil)", an error as "ERR:" and its text.
    std::string Text(const std::vector<std::string>& args) {
        redisReply* r = Command(args);
        if (!r) return "(no connection)";
        std::string out;
        switch (r->type) {
            case REDIS_REPLY_STRING:
            case REDIS_REPLY_STATUS: out.assign(r->str, r->len); break;
            case REDIS_REPLY_INTEGER: out = std::to_string(r->integer); break;
            case REDIS_REPLY_NIL: out = "(nil)"; break;
            case REDIS_REPLY_ERROR: out = "ERR:" + std::string(r->str, r->len); break;
            default: out = "(other)"; break;
        }
        freeReplyObject(r);
        return out;
    }

private:
    int port_ = 0;
    bool shared_ = false;
#ifndef _WIN32
    pid_t pid_ = 0;
#endif
    redisContext* admin_ = nullptr;
};

}  // namespace redistest
