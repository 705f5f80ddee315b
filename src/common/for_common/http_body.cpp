// The request bodies the backend client pulls as it sends (from memory or a
// file) and a request's cancellation signal: what callers build a request
// from, apart from the transfer; nothing here knows about libcurl.
#include "common/for_common/http_client.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/fiber.hpp"
#include "common/for_common/http_body.hpp"

namespace for_common {

// Reads request bodies from strings or files, and lets one thread stop work that runs on another.
// A body source keeps its first failure to itself: Read then gives 0 bytes, and the caller learns
// the reason from error(). Cancellation is a one-way flag with a list of callbacks, both guarded
// by one mutex; WaitFor builds on OnCancel and Forget to make a sleep that a cancel cuts short.
const common::Error ContextCanceledError = common::Error::New("context canceled");

// ---------------------------------------------------------------- bodies

using detail::StringSource;

namespace {

class FileSource final : public BodySource {
public:
    explicit FileSource(std::string path) : path_(std::move(path)) {
        file_ = std::fopen(path_.c_str(), "rb");
        if (!file_) {
            err_ = common::Errorf("open {}: {}", path_, std::strerror(errno));
            return;
        }
        std::error_code ec;
        // Only a regular file gets a size; for a pipe or device size_ stays empty, so the length
        // is unknown rather than 0.
        if (std::filesystem::is_regular_file(path_, ec)) {
            const auto n = std::filesystem::file_size(path_, ec);
            if (!ec) size_ = static_cast<uint64_t>(n);
        }
    }
    // Over an open file, owned from now on, read from its start.
    FileSource(std::FILE* file, std::string label) : path_(std::move(label)), file_(file) {
        // Flushing first puts data still buffered by earlier writes into the file, so that the end
        // measured below counts it.
        if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_END) != 0) {
            err_ = common::Errorf("{}: {}", path_, std::strerror(errno));
            return;
        }
        const long end = std::ftell(file_);
        if (end >= 0) size_ = static_cast<uint64_t>(end);
        if (std::fseek(file_, 0, SEEK_SET) != 0) err_ = common::Errorf("seek {}: {}", path_, std::strerror(errno));
    }
    ~FileSource() override {
        if (file_) std::fclose(file_);
    }
    // A return of 0 means either the end or a failure; only error() tells them apart.
    size_t Read(char* buf, size_t n) override {
        if (!file_ || err_) return 0;
        const size_t k = std::fread(buf, 1, n, file_);
        if (k == 0 && std::ferror(file_)) err_ = common::Errorf("read {}: {}", path_, std::strerror(errno));
        return k;
    }
    common::Error error() const override { return err_; }
    common::Error Rewind() override {
        if (!file_) return err_;
        if (std::fseek(file_, 0, SEEK_SET) != 0) return common::Errorf("seek {}: {}", path_, std::strerror(errno));
        // A stale error flag would make the next plain end of file look like a read failure, and a
        // kept err_ would make Read return 0 for good.
        std::clearerr(file_);
        err_ = {};
        return {};
    }
    bool Replayable() const override { return file_ != nullptr; }
    std::optional<uint64_t> Size() const override { return size_; }

private:
    std::string path_;
    std::FILE* file_ = nullptr;
    common::Error err_;
    std::optional<uint64_t> size_;
};

}  // namespace

std::shared_ptr<BodySource> StringBody(std::string data) { return std::make_shared<StringSource>(std::move(data)); }

std::shared_ptr<BodySource> FileBody(std::string path) { return std::make_shared<FileSource>(std::move(path)); }

std::shared_ptr<BodySource> FileBody(std::FILE* file, std::string label) {
    return std::make_shared<FileSource>(file, std::move(label));
}

// ---------------------------------------------------------------- cancel

void CancelSignal::Cancel() {
    std::vector<std::pair<uint64_t, std::function<void()>>> run;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (cancelled_) return;
        cancelled_ = true;
        // Taking the list out under the lock lets the callbacks run without it, so one may call
        // Forget or cancelled() without deadlock.
        run.swap(callbacks_);
    }
    for (auto& [id, fn] : run) fn();
}

bool CancelSignal::cancelled() const {
    std::lock_guard<std::mutex> lock(mu_);
    return cancelled_;
}

// After a cancel, fn runs at once on the caller's thread and 0 is returned, as nothing was
// registered.
uint64_t CancelSignal::OnCancel(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!cancelled_) {
            callbacks_.emplace_back(++next_id_, std::move(fn));
            return next_id_;
        }
    }
    fn();
    return 0;
}

// Once Cancel has taken the list this removes nothing and does not wait: the callback may still
// run after Forget returns.
void CancelSignal::Forget(uint64_t id) {
    std::lock_guard<std::mutex> lock(mu_);
    std::erase_if(callbacks_, [id](const auto& c) { return c.first == id; });
}

// With d = 500 ms and a cancel at 200 ms, the wait ends at about 200 ms and the result is false;
// undisturbed, it is true after 500 ms. If already cancelled, OnCancel sets the event before the
// wait, which then ends at once.
bool CancelSignal::WaitFor(std::chrono::milliseconds d) {
    const auto until = fiber::Clock::now() + d;
    fiber::Event fired;
    // A copy: Cancel may run the callback on its thread after this wait has ended.
    const uint64_t id = OnCancel([fired]() mutable { fired.Set(); });
    fired.Wait(until);
    Forget(id);
    return !cancelled();
}

}  // namespace for_common
