#include "common/platform.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <bcrypt.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdlib>

#ifdef _MSC_VER
#pragma comment(lib, "bcrypt")
#endif

namespace platform {

common::Error FillRandom(void* buf, size_t n) {
    auto* p = static_cast<unsigned char*>(buf);
    while (n > 0) {
        const ULONG chunk = static_cast<ULONG>(std::min<size_t>(n, 1u << 30));
        const NTSTATUS st = BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (!BCRYPT_SUCCESS(st))
            return common::Errorf("乱数の取得に失敗: NTSTATUS 0x{:08x}", static_cast<unsigned long>(st));
        p += chunk;
        n -= chunk;
    }
    return {};
}

void WriteStderr(std::string_view data) {
    HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(left, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(h, p, chunk, &written, nullptr) || written == 0) return;
        p += written;
        left -= written;
    }
}

void IgnoreBrokenPipeSignal() {
    // Windows has no such signal: a send on a reset connection fails.
}

void TuneAllocator() {}

std::tm LocalTime(std::time_t t) {
    std::tm tm{};
    localtime_s(&tm, &t);
    return tm;
}

common::Result<std::FILE*> CreateUnnamedFile(const std::filesystem::path& dir, const std::string& name) {
    const std::filesystem::path path = dir / name;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return common::Errorf("{}: error {}", path.string(), static_cast<unsigned long>(GetLastError()));
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_RDWR);
    if (fd < 0) {
        CloseHandle(h);
        return common::Errorf("{}: {}", path.string(), std::strerror(errno));
    }
    std::FILE* f = _fdopen(fd, "w+b");
    if (!f) {
        const int saved = errno;
        _close(fd);
        return common::Errorf("{}: {}", path.string(), std::strerror(saved));
    }
    return f;
}

// The C runtime cannot hold an empty value: _putenv_s with "" removes the
// variable, so an empty value reads as unset here.
void SetEnv(std::string_view name, std::string_view value) {
    _putenv_s(std::string(name).c_str(), std::string(value).c_str());
}

void UnsetEnv(std::string_view name) { _putenv_s(std::string(name).c_str(), ""); }

}  // namespace platform

#else

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

common::Error FillRandom(void* buf, size_t n) {
    auto* p = static_cast<unsigned char*>(buf);
    while (n > 0) {
        ssize_t got = ::getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return common::Errorf("乱数の取得に失敗: {}", std::strerror(errno));
        }
        p += got;
        n -= static_cast<size_t>(got);
    }
    return {};
}

void WriteStderr(std::string_view data) {
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

void IgnoreBrokenPipeSignal() { std::signal(SIGPIPE, SIG_IGN); }

void TuneAllocator() {
#if defined(__GLIBC__)
    // A few loop threads serve every request: one arena keeps what one
    // request freed ready for the next, whichever thread runs it.
    mallopt(M_ARENA_MAX, 1);
    std::thread([] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            malloc_trim(0);
        }
    }).detach();
#endif
}

std::tm LocalTime(std::time_t t) {
    std::tm tm{};
    ::localtime_r(&t, &tm);
    return tm;
}

common::Result<std::FILE*> CreateUnnamedFile(const std::filesystem::path& dir, const std::string& name) {
    int fd = -1;
#ifdef O_TMPFILE
    fd = ::open(dir.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
#endif
    if (fd < 0) {
        // File systems without unnamed files: name it, then drop the name at once.
        const std::filesystem::path path = dir / name;
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return common::Errorf("{}: {}", path.string(), std::strerror(errno));
        if (::unlink(path.c_str()) != 0) {
            const int saved = errno;
            ::close(fd);
            return common::Errorf("{}: {}", path.string(), std::strerror(saved));
        }
    }
    std::FILE* f = ::fdopen(fd, "w+b");
    if (!f) {
        const int saved = errno;
        ::close(fd);
        return common::Errorf("{}: {}", (dir / name).string(), std::strerror(saved));
    }
    return f;
}

void SetEnv(std::string_view name, std::string_view value) {
    ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

void UnsetEnv(std::string_view name) { ::unsetenv(std::string(name).c_str()); }

}  // namespace platform

#endif
