#include "common/for_common/redis.hpp"

#include <hiredis/hiredis.h>
#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#include <cerrno>
#endif

#include <chrono>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <memory>
#include <mutex>
#include <vector>

#include "common/env.hpp"
#include "common/fiber.hpp"
#include "common/logging.hpp"

namespace for_common {

namespace {

// Time limits: a dead host must not hold a request thread for long, and one
// SET or GET of a short string answers well within these.
constexpr auto kConnectTimeout = std::chrono::seconds(5);
constexpr auto kCommandTimeout = std::chrono::seconds(3);
constexpr const char* kTimedOut = "i/o timeout";
// Idle connections kept for reuse; more may be open while requests run.
constexpr size_t kMaxIdle = 10;

struct ReplyDeleter {
    void operator()(redisReply* r) const { freeReplyObject(r); }
};
using ReplyPtr = std::unique_ptr<redisReply, ReplyDeleter>;

struct ContextDeleter {
    void operator()(redisContext* c) const { redisFree(c); }
};
using ContextPtr = std::unique_ptr<redisContext, ContextDeleter>;

// What a command gave: a reply, or an error that says whether the connection
// is still usable (a server error reply) or broken (I/O, protocol, time limit).
struct CommandResult {
    ReplyPtr reply;
    common::Error err;
    bool broken = false;
    bool timed_out = false;
};

using Clock = std::chrono::steady_clock;

CommandResult brokenResult(redisContext* c, const char* fallback) {
    CommandResult out;
    out.broken = true;
    out.err = common::Errorf("redis: {}", c->errstr[0] ? c->errstr : fallback);
    return out;
}

CommandResult timedOutResult() {
    CommandResult out;
    out.broken = true;
    out.timed_out = true;
    out.err = common::Errorf("redis: {}", kTimedOut);
    return out;
}

// runCommand sends one command and reads its reply on a non-blocking
// connection, within the command time limit. The waits suspend a coroutine
// and block a plain thread. A write to a connection the server has closed
// fails (the process ignores the broken-pipe signal, see
// platform::IgnoreBrokenPipeSignal) and shows as a broken connection here.
CommandResult runCommand(redisContext* c, const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    std::vector<size_t> lens;
    for (const auto& a : args) {
        argv.push_back(a.data());
        lens.push_back(a.size());
    }
    if (redisAppendCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lens.data()) != REDIS_OK)
        return brokenResult(c, "cannot queue the command");
    const auto deadline = Clock::now() + kCommandTimeout;
    const auto fd = static_cast<fiber::Socket>(c->fd);
    for (int done = 0; !done;) {
        if (redisBufferWrite(c, &done) != REDIS_OK) return brokenResult(c, "connection failed");
        if (!done && !fiber::WaitOne(fd, fiber::kWrite, deadline)) return timedOutResult();
    }
    void* reply = nullptr;
    for (;;) {
        if (redisGetReplyFromReader(c, &reply) != REDIS_OK) return brokenResult(c, "protocol error");
        if (reply) break;
        if (!fiber::WaitOne(fd, fiber::kRead, deadline)) return timedOutResult();
        if (redisBufferRead(c) != REDIS_OK) return brokenResult(c, "connection failed");
    }
    CommandResult out;
    out.reply.reset(static_cast<redisReply*>(reply));
    if (out.reply->type == REDIS_REPLY_ERROR)
        out.err = common::Errorf("redis: {}", std::string(out.reply->str, out.reply->len));
    return out;
}

// connectDone waits for a non-blocking connect and reports its failure.
common::Error connectDone(redisContext* c) {
    const auto fd = static_cast<fiber::Socket>(c->fd);
    if (!fiber::WaitOne(fd, fiber::kWrite, Clock::now() + kConnectTimeout)) return common::Error::New(kTimedOut);
    int soerr = 0;
#ifdef _WIN32
    int len = sizeof soerr;
    if (::getsockopt(static_cast<SOCKET>(fd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soerr), &len) != 0)
        return common::Error::New("cannot read the connection state");
#else
    socklen_t len = sizeof soerr;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0) return common::Error::New(std::strerror(errno));
#endif
    if (soerr != 0) return common::Error::New(std::system_category().message(soerr));
    return {};
}

}  // namespace

class RedisClient::Pool {
public:
    explicit Pool(RedisSettings s) : settings_(std::move(s)) {}
    ~Pool() { Close(); }

    common::Result<std::shared_ptr<redisReply>> Do(const std::vector<std::string>& args) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (closed_) return common::Error::New("redis: the session store is closed");
        }
        // A pooled connection may have been closed by the server while idle,
        // so a broken pooled connection gets one retry on a fresh one. A
        // server that let the time limit pass is not asked again: that would
        // double the wait of every command while it stays slow.
        for (int attempt = 0; attempt < 2; ++attempt) {
            bool pooled = false;
            ContextPtr conn = takeIdle();
            if (conn) {
                pooled = true;
            } else {
                auto fresh = dial();
                if (!fresh.ok()) return fresh.error();
                conn = std::move(*fresh);
            }
            CommandResult r = runCommand(conn.get(), args);
            if (r.broken) {
                if (pooled && !r.timed_out) continue;
                return r.err;
            }
            giveBack(std::move(conn));
            if (r.err) return r.err;
            return std::shared_ptr<redisReply>(r.reply.release(), ReplyDeleter{});
        }
        return common::Error::New("redis: connection failed");
    }

    // Close reports whether this call closed the pool.
    bool Close() {
        std::vector<ContextPtr> idle;
        std::lock_guard<std::mutex> lock(mu_);
        if (closed_) return false;
        closed_ = true;
        idle.swap(idle_);
        return true;
    }

private:
    ContextPtr takeIdle() {
        std::lock_guard<std::mutex> lock(mu_);
        if (idle_.empty()) return nullptr;
        ContextPtr c = std::move(idle_.back());
        idle_.pop_back();
        return c;
    }

    void giveBack(ContextPtr c) {
        std::lock_guard<std::mutex> lock(mu_);
        if (!closed_ && idle_.size() < kMaxIdle) idle_.push_back(std::move(c));
    }

    common::Result<ContextPtr> dial() {
        if (settings_.port < 0 || settings_.port > 65535)
            return common::Errorf("redis: invalid port {}", settings_.port);
        // Non-blocking from the start: waits for the server go through fiber.
        // The name lookup inside the connect call blocks, so it runs aside.
        ContextPtr c;
        fiber::Blocking([&] { c.reset(redisConnectNonBlock(settings_.host.c_str(), static_cast<int>(settings_.port))); });
        if (!c) return common::Error::New("redis: cannot allocate a connection");
        if (c->err) return common::Errorf("redis: dial {}:{}: {}", settings_.host, settings_.port, c->errstr);
        if (auto err = connectDone(c.get()))
            return common::Errorf("redis: dial {}:{}: {}", settings_.host, settings_.port, err.message());
        if (!settings_.username.empty() || !settings_.password.empty()) {
            std::vector<std::string> auth{"AUTH"};
            if (!settings_.username.empty()) auth.push_back(settings_.username);
            auth.push_back(settings_.password);
            if (auto r = runCommand(c.get(), auth); r.err) return r.err;
        }
        if (settings_.database != 0) {
            auto r = runCommand(c.get(), {"SELECT", std::to_string(settings_.database)});
            if (r.err) return r.err;
        }
        return c;
    }

    const RedisSettings settings_;
    std::mutex mu_;
    std::vector<ContextPtr> idle_;
    bool closed_ = false;
};

namespace {

// readRequiredInt reads a setting that must exist and parse.
common::Result<int64_t> readRequiredInt(const char* name) {
    auto v = env::LookupIntEnv(name, 0);
    if (!v.found) return common::Errorf("環境変数{}が設定されていません。", name);
    if (v.err) return common::WrapErrorf(v.err, "環境変数{}の値が不正です: {}", name, v.err.message());
    return v.value;
}

}  // namespace

common::Result<RedisClientPtr> SetupRedis() {
    RedisSettings s;
    s.host = env::GetStringEnv("SESSION_HOSTNAME", "");
    if (s.host.empty()) return common::Error::New("環境変数SESSION_HOSTNAMEが設定されていません。");
    auto port = readRequiredInt("SESSION_PORT");
    if (!port.ok()) return port.error();
    auto db = readRequiredInt("SESSION_DATABASE");
    if (!db.ok()) return db.error();
    s.port = *port;
    s.database = *db;
    s.username = env::GetStringEnv("SESSION_USERNAME", "");
    s.password = env::GetStringEnv("SESSION_PASSWORD", "");
    auto client = std::make_shared<RedisClient>(s);
    logging::Debug->Logf("Redis (%s:%d/%d) に接続しました。", s.host, s.port, s.database);
    return client;
}

RedisClient::RedisClient(RedisSettings settings) : pool_(std::make_unique<Pool>(std::move(settings))) {}

RedisClient::~RedisClient() = default;

void CloseRedis(RedisClientPtr& client) {
    if (!client) return;
    client->Close();
    client.reset();
}

void RedisClient::Close() {
    if (pool_->Close()) logging::Debug->Logf("Redisへの接続を切断しました。");
}

common::Error RedisClient::SetEx(const std::string& key, const std::string& value, long long seconds) {
    auto r = pool_->Do({"SET", key, value, "EX", std::to_string(seconds)});
    return r.ok() ? common::Error() : r.error();
}

namespace {

// stringCommand runs a command whose answer is a string or nil (an error).
common::Result<std::string> stringCommand(RedisClient::Pool& pool, const char* name, const std::string& key) {
    auto r = pool.Do({name, key});
    if (!r.ok()) return r.error();
    const redisReply* reply = r->get();
    if (reply->type == REDIS_REPLY_NIL) return common::Error::New("redis: nil");
    if (reply->type != REDIS_REPLY_STRING)
        return common::Errorf("redis: unexpected reply type {}", reply->type);
    return std::string(reply->str, reply->len);
}

}  // namespace

common::Result<std::string> RedisClient::Get(const std::string& key) { return stringCommand(*pool_, "GET", key); }

common::Result<std::string> RedisClient::GetDel(const std::string& key) {
    return stringCommand(*pool_, "GETDEL", key);
}

}  // namespace for_common
