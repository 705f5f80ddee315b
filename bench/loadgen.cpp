// Small HTTP/1.1 load generator for the benchmark.
//
// N keep-alive connections (one thread each) share a fixed number of requests;
// every request's latency is kept, so the percentiles are exact. It stops by
// itself after the request count or the time limit, whichever comes first, and
// prints one line of key=value figures on stdout.
//
//   loadgen --port P --path /x [--method POST] [--header "K: V"]...
//           [--body TEXT | --body-file F] [--connections N] [--requests N]
//           [--max-seconds S] [--ok-contains S]... [--bad-contains S]...
//
// A response counts as an error when the exchange fails (connect, send, read,
// malformed answer), its status is not 200, any --ok-contains text is missing
// from its body, or any --bad-contains text is present.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Filled once by parseArgs; the worker threads then share the one object and only read it.
struct Options {
    // Must be a dotted IPv4 address: open() hands it to inet_pton and does no name lookup.
    std::string host = "127.0.0.1";
    int port = 0;
    std::string method = "POST";
    std::string path = "/";
    std::vector<std::string> headers;
    std::string body;
    int connections = 1;
    long requests = 1000;
    double maxSeconds = 60;
    std::vector<std::string> okContains;
    std::vector<std::string> badContains;
};

// One worker's counters. Each thread writes its own Totals, so the hot path needs no lock, and
// main adds them up after the join. A request lands in at most one of transportErrors, non200 and
// badBody, which is why main can sum the three into one error figure.
struct Totals {
    // Counts failed attempts too, including those where the connect failed.
    long done = 0;
    long transportErrors = 0;
    long non200 = 0;
    long badBody = 0;
    long connects = 0;
    std::vector<uint64_t> latenciesNs;
};

// Exits with 2, which keeps a bad command line apart from the 1 that main returns for a run with
// errors.
[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr, "loadgen: %s\n", why);
    std::exit(2);
}

// Later options overwrite earlier ones, except --header, --ok-contains and --bad-contains, which
// add up. Ranges are checked after the loop, so the order of options does not matter.
Options parseArgs(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Moves i onto the value as it reads it, so the loop does not take that value for an
        // option of its own.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) usage(("missing value for " + a).c_str());
            return argv[++i];
        };
        if (a == "--host") o.host = next();
        else if (a == "--port") o.port = std::atoi(next().c_str());
        else if (a == "--method") o.method = next();
        else if (a == "--path") o.path = next();
        else if (a == "--header") o.headers.push_back(next());
        else if (a == "--body") o.body = next();
        else if (a == "--body-file") {
            // Binary mode keeps the bytes as they are on disk, and Content-Length is later taken
            // from their count.
            std::ifstream f(next(), std::ios::binary);
            if (!f) usage("cannot read the body file");
            o.body.assign(std::istreambuf_iterator<char>(f), {});
        } else if (a == "--connections") o.connections = std::atoi(next().c_str());
        else if (a == "--requests") o.requests = std::atol(next().c_str());
        else if (a == "--max-seconds") o.maxSeconds = std::atof(next().c_str());
        else if (a == "--ok-contains") o.okContains.push_back(next());
        else if (a == "--bad-contains") o.badContains.push_back(next());
        else usage(("unknown option " + a).c_str());
    }
    // atoi gives 0 for text that is not a number, so "--port abc" ends here just like a missing
    // port.
    if (o.port <= 0 || o.port > 65535) usage("--port is required");
    if (o.connections < 1 || o.connections > 1024) usage("--connections must be 1..1024");
    if (o.requests < 1) usage("--requests must be positive");
    if (o.maxSeconds <= 0) usage("--max-seconds must be positive");
    return o;
}

// Builds the bytes once; all workers send this same string for each request, so formatting costs
// nothing inside the timed part. There is no Connection header unless --header adds one, since
// HTTP/1.1 keeps the connection open by default.
std::string buildRequest(const Options& o) {
    std::string r = o.method + " " + o.path + " HTTP/1.1\r\n";
    r += "Host: " + o.host + ":" + std::to_string(o.port) + "\r\n";
    for (const auto& h : o.headers) r += h + "\r\n";
    // A POST or PUT with no body still states a length of 0, so the server knows that nothing
    // follows the head.
    if (!o.body.empty() || o.method == "POST" || o.method == "PUT")
        r += "Content-Length: " + std::to_string(o.body.size()) + "\r\n";
    r += "\r\n";
    r += o.body;
    return r;
}

// Only the characters of line are lowered, so name has to be given in lower case. The size check
// comes first and keeps line[pos + i] inside the string.
bool iequalsPrefix(const std::string& line, size_t pos, const char* name) {
    size_t n = std::strlen(name);
    if (line.size() < pos + n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(line[pos + i])) != name[i]) return false;
    return true;
}

// Prepares a header value for a plain search: "  Keep-Alive " becomes "keep-alive".
std::string lowerTrim(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
    std::string s(v);
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// One keep-alive connection with its unread input.
class Connection {
public:
    explicit Connection(const Options& o) : opts_(o) {}
    ~Connection() { close(); }

    // Can be called again on the same object: it drops the old socket first, so the worker
    // reconnects without making a new Connection.
    bool open() {
        close();
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0) return false;
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A stuck peer must not hang the run: bound every blocking call.
        timeval tv{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(opts_.port));
        if (::inet_pton(AF_INET, opts_.host.c_str(), &addr.sin_addr) != 1) return false;
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close();
            return false;
        }
        // Bytes left over from the former connection would otherwise be read as the start of the
        // next response.
        in_.clear();
        return true;
    }

    // Setting fd_ to -1 makes a second call harmless, which matters because open(), the worker and
    // the destructor all call this.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    bool isOpen() const { return fd_ >= 0; }

    // Loops because one call may take just part of the data. A timeout also ends here as false,
    // since it comes back as -1 with an errno other than EINTR.
    bool send(const std::string& data) {
        size_t off = 0;
        while (off < data.size()) {
            // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise
            // SIGPIPE and by default end the whole process.
            ssize_t n = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            off += static_cast<size_t>(n);
        }
        return true;
    }

    // Reads one whole response. Returns false on a transport or framing failure.
    bool readResponse(int& status, std::string& body, bool& keepAlive) {
        // Goes round again only after an interim 1xx answer.
        for (;;) {
            size_t headEnd;
            while ((headEnd = in_.find("\r\n\r\n")) == std::string::npos)
                if (!fill()) return false;
            // Keeps the line break of the last header, so each line in head ends in "\r\n" and the
            // searches below find an end. With "\r\n\r\n" at headEnd, two bytes stay in head and
            // four leave in_; what follows is already body.
            std::string head = in_.substr(0, headEnd + 2);
            in_.erase(0, headEnd + 4);
            // "HTTP/1.1 200" is 12 characters long, with the version at offset 5 and the status at
            // offset 9.
            if (head.size() < 12 || head.compare(0, 5, "HTTP/") != 0) return false;
            status = std::atoi(head.c_str() + 9);
            bool http10 = head.compare(5, 3, "1.0") == 0;
            // Tells a missing length from a length of 0: the first means reading until the
            // connection ends, the second an empty body at once.
            std::optional<size_t> length;
            bool chunked = false;
            // HTTP/1.1 stays open unless told to close, 1.0 closes unless told to stay; a
            // Connection header below overrides either.
            keepAlive = !http10;
            size_t pos = head.find("\r\n") + 2;
            while (pos < head.size()) {
                size_t eol = head.find("\r\n", pos);
                size_t colon = head.find(':', pos);
                // A colon past eol belongs to a later line, so a line without one is skipped.
                if (colon != std::string::npos && colon < eol) {
                    std::string value = lowerTrim(std::string_view(head).substr(colon + 1, eol - colon - 1));
                    if (iequalsPrefix(head, pos, "content-length:")) length = std::strtoull(value.c_str(), nullptr, 10);
                    else if (iequalsPrefix(head, pos, "transfer-encoding:")) chunked = value.find("chunked") != std::string::npos;
                    else if (iequalsPrefix(head, pos, "connection:")) {
                        if (value.find("close") != std::string::npos) keepAlive = false;
                        if (value.find("keep-alive") != std::string::npos) keepAlive = true;
                    }
                }
                pos = eol + 2;
            }
            if (status >= 100 && status < 200) continue;  // interim answer, the real one follows
            body.clear();
            // These answers carry no body even if the head names a length; waiting for one would
            // block until the receive timeout.
            if (status == 204 || status == 304 || opts_.method == "HEAD") return true;
            // Tested before the length because chunked framing takes precedence over
            // Content-Length in HTTP.
            if (chunked) return readChunked(body);
            if (length) {
                // Part of the body may already be in in_, having arrived together with the head,
                // so reading stops as soon as the total is enough.
                while (in_.size() < *length)
                    if (!fill()) return false;
                body.assign(in_, 0, *length);
                in_.erase(0, *length);
                return true;
            }
            // Body delimited by the end of the connection.
            while (fill()) {}
            body.swap(in_);
            keepAlive = false;
            return true;
        }
    }

private:
    // Appends whatever one recv delivers to in_. End of stream, an error and the receive timeout
    // all give false, so callers cannot tell them apart.
    bool fill() {
        char buf[65536];
        for (;;) {
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            in_.append(buf, static_cast<size_t>(n));
            return true;
        }
    }

    // Appends the decoded chunks to body, which the caller has cleared. For
    // "5\r\nhello\r\n0\r\n\r\n" it reads size 5, waits for 7 bytes, keeps "hello" and drops all 7,
    // then reads size 0 and ends at the empty line.
    bool readChunked(std::string& body) {
        for (;;) {
            size_t eol;
            while ((eol = in_.find("\r\n")) == std::string::npos)
                if (!fill()) return false;
            // strtoull stops at the first character that is no hex digit, so a chunk extension is
            // ignored: "1a;x" gives 26.
            size_t size = std::strtoull(in_.c_str(), nullptr, 16);
            in_.erase(0, eol + 2);
            if (size == 0) {
                // Trailers, then the empty line.
                for (;;) {
                    while ((eol = in_.find("\r\n")) == std::string::npos)
                        if (!fill()) return false;
                    // The empty line is removed as well before returning, so in_ starts with the
                    // next response.
                    bool last = eol == 0;
                    in_.erase(0, eol + 2);
                    if (last) return true;
                }
            }
            // The two extra bytes are the line break that closes each chunk's data.
            while (in_.size() < size + 2)
                if (!fill()) return false;
            body.append(in_, 0, size);
            in_.erase(0, size + 2);
        }
    }

    // Held by reference, so the Options must outlive the connection; main keeps them alive until
    // the threads are joined.
    const Options& opts_;
    int fd_ = -1;
    // Received but not yet consumed bytes. They stay here between calls, so one recv may span the
    // end of a response.
    std::string in_;
};

// Body of one thread: takes a ticket, makes sure there is a connection, then times one exchange
// and sorts its outcome into out. It ends when the tickets run out or the deadline has passed.
void worker(const Options& o, const std::string& request, std::atomic<long>& next, Clock::time_point deadline,
            Totals& out) {
    Connection conn(o);
    std::string body;
    // An even share plus one, to keep reallocation out of the run: 1000 requests on 8 connections
    // reserve 126. A faster thread may take more, and the vector then grows.
    out.latenciesNs.reserve(static_cast<size_t>(o.requests / o.connections + 1));
    // Each value is handed out once, so exactly the tickets 0 to requests - 1 are used, however
    // the threads interleave. Relaxed order is enough because no other data is published through
    // the counter.
    while (next.fetch_add(1, std::memory_order_relaxed) < o.requests) {
        // Looked at only between requests, so an exchange already under way may finish after the
        // limit. The ticket taken here is not added to done, which is how main notices the
        // timeout.
        if (Clock::now() >= deadline) break;
        if (!conn.isOpen()) {
            ++out.connects;
            if (!conn.open()) {
                ++out.transportErrors;
                ++out.done;
                // Do not spin on a refusing port.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
        }
        // Started after the connection is up, so connect time stays out of the latency.
        auto t0 = Clock::now();
        int status = 0;
        bool keepAlive = false;
        bool ok = conn.send(request) && conn.readResponse(status, body, keepAlive);
        auto t1 = Clock::now();
        ++out.done;
        // Part of an answer may still be on the way, so the connection cannot be reused; the next
        // round opens a new one.
        if (!ok) {
            ++out.transportErrors;
            conn.close();
            continue;
        }
        // Failed exchanges have left the loop by now, so the percentiles cover complete answers,
        // including those with a wrong status or body.
        out.latenciesNs.push_back(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()));
        if (status != 200) ++out.non200;
        else {
            bool good = true;
            for (const auto& s : o.okContains)
                if (body.find(s) == std::string::npos) good = false;
            for (const auto& s : o.badContains)
                if (body.find(s) != std::string::npos) good = false;
            if (!good) ++out.badBody;
        }
        // The next ticket then reconnects and counts in connects, so a high figure there shows
        // that the server does not keep connections open.
        if (!keepAlive) conn.close();
    }
}

// Expects ascending input and picks the nearest rank without interpolating. For p 90 and 10
// samples, 0.9 * 9 + 0.5 is 8.6, so index 8 is used. The result is in microseconds, or 0 when
// there are no samples.
double percentileUs(const std::vector<uint64_t>& sorted, double p) {
    if (sorted.empty()) return 0;
    size_t idx = static_cast<size_t>(p / 100.0 * static_cast<double>(sorted.size() - 1) + 0.5);
    return static_cast<double>(sorted[std::min(idx, sorted.size() - 1)]) / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o = parseArgs(argc, argv);
    std::string request = buildRequest(o);
    std::atomic<long> next{0};
    // Sized before the threads start and not resized afterwards, since each thread holds a
    // reference to its element.
    std::vector<Totals> parts(static_cast<size_t>(o.connections));
    auto start = Clock::now();
    auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.maxSeconds));
    {
        std::vector<std::thread> threads;
        // std::thread copies its arguments, so the wrappers are needed for the workers to share
        // one counter and write to their own part.
        for (auto& p : parts) threads.emplace_back(worker, std::cref(o), std::cref(request), std::ref(next), deadline, std::ref(p));
        for (auto& t : threads) t.join();
    }
    // Taken after the last join, so the rate includes thread start, connects and the slowest
    // worker's final request.
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    Totals all;
    for (auto& p : parts) {
        all.done += p.done;
        all.transportErrors += p.transportErrors;
        all.non200 += p.non200;
        all.badBody += p.badBody;
        all.connects += p.connects;
        all.latenciesNs.insert(all.latenciesNs.end(), p.latenciesNs.begin(), p.latenciesNs.end());
    }
    // Both percentileUs and the maximum, read from back(), rely on this order.
    std::sort(all.latenciesNs.begin(), all.latenciesNs.end());
    long errors = all.transportErrors + all.non200 + all.badBody;
    // Every ticket within the count adds one to done unless its worker stopped at the deadline, so
    // a shortfall means that time ran out.
    bool timedOut = all.done < o.requests;
    std::printf(
        "requests=%ld errors=%ld transport_errors=%ld non200=%ld bad_body=%ld connects=%ld timed_out=%d "
        "seconds=%.3f rps=%.0f p50_us=%.1f p90_us=%.1f p99_us=%.1f max_us=%.1f\n",
        all.done, errors, all.transportErrors, all.non200, all.badBody, all.connects, timedOut ? 1 : 0, seconds,
        seconds > 0 ? static_cast<double>(all.done) / seconds : 0.0, percentileUs(all.latenciesNs, 50),
        percentileUs(all.latenciesNs, 90), percentileUs(all.latenciesNs, 99),
        all.latenciesNs.empty() ? 0.0 : static_cast<double>(all.latenciesNs.back()) / 1000.0);
    return (errors == 0 && !timedOut) ? 0 : 1;
}
