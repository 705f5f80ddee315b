#include "common/platform.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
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

void TuneAllocator(unsigned) {}

std::tm LocalTime(std::time_t t) {
    std::tm tm{};
    localtime_s(&tm, &t);
    return tm;
}

common::Result<std::FILE*> CreateUnnamedFile(const std::filesystem::path& dir, const std::string& name) {
    const std::filesystem::path path = dir / name;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return common::Errorf("{}: error {}", path.string(), static_cast<unsigned long>(GetLastError()));
    // Where the file system can (NTFS since Windows 10 1709), drop the name at
    // once, as on POSIX; elsewhere delete-on-close removes it with the handle.
    FILE_DISPOSITION_INFO_EX gone{FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
    // FileDispositionInfoEx (21), which MinGW's headers hide behind a version test.
    SetFileInformationByHandle(h, static_cast<FILE_INFO_BY_HANDLE_CLASS>(21), &gone, sizeof gone);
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

namespace {

std::wstring widen(std::string_view s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string narrow(std::wstring_view w) {
    if (w.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

}  // namespace

// The process environment block itself, not the C runtime's copy of it: the
// runtime cannot hold an empty value (_putenv_s with "" removes the
// variable), while the block can, and GetEnvironmentVariableW tells an empty
// value (0 with no error) from an absent one (ERROR_ENVVAR_NOT_FOUND).
bool LookupEnv(std::string_view name, std::string* value) {
    const std::wstring n = widen(name);
    std::wstring buf(128, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD got = GetEnvironmentVariableW(n.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
        if (got == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
            buf.clear();
            break;
        }
        if (got < buf.size()) {
            buf.resize(got);
            break;
        }
        buf.assign(got, L'\0');  // |got| counts the terminating null
    }
    if (value) *value = narrow(buf);
    return true;
}

void SetEnv(std::string_view name, std::string_view value) {
    SetEnvironmentVariableW(widen(name).c_str(), widen(value).c_str());
}

void UnsetEnv(std::string_view name) { SetEnvironmentVariableW(widen(name).c_str(), nullptr); }

bool BytesWaiting(std::uintptr_t socket) {
    const SOCKET s = static_cast<SOCKET>(socket);
    WSAPOLLFD p{s, POLLRDNORM, 0};
    if (::WSAPoll(&p, 1, 0) <= 0 || !(p.revents & POLLRDNORM)) return false;
    char c;
    return ::recv(s, &c, 1, MSG_PEEK) != 0;  // an error too is for the reader to meet
}

bool CloseSocket(std::uintptr_t socket) { return ::closesocket(static_cast<SOCKET>(socket)) == 0; }

void ShutdownSocket(std::uintptr_t socket) { ::shutdown(static_cast<SOCKET>(socket), SD_BOTH); }

}  // namespace platform

#else

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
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

void TuneAllocator(unsigned loops) {
#if defined(__GLIBC__)
    // One arena per loop thread, and one for the rest: the loops never wait
    // on each other's allocator lock (with a single arena two busy loops
    // spent more time contending for it than serving), and the count still
    // stays small.
    mallopt(M_ARENA_MAX, static_cast<int>(loops) + 1);
    // Blocks of a quarter MiB and more (bodies, large answers) are mapped on
    // their own and unmapped when freed. Left to itself the allocator raises
    // this threshold after the first large free, and a body that grows by
    // doubling then leaves its old blocks parked in an arena: twelve 4 MiB
    // chunked bodies against a 16 MiB budget held twice the budget.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // Setting that threshold leaves the one for giving memory back at its
    // 128 KiB: with a few dozen backend calls in flight (libcurl takes two
    // 64 KiB buffers for each) an arena shrank as they ended and grew again
    // for the next ones, and the page faults of the regrowth cost a tenth or
    // more of the throughput (1 MiB was not enough). Free memory up to 4 MiB
    // stays in an arena meanwhile; the trim below returns it.
    mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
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

bool LookupEnv(std::string_view name, std::string* value) {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return false;
    if (value) *value = v;
    return true;
}

void SetEnv(std::string_view name, std::string_view value) {
    ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

void UnsetEnv(std::string_view name) { ::unsetenv(std::string(name).c_str()); }

bool BytesWaiting(int socket) {
    pollfd p{socket, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return false;
    char c;
    return ::recv(socket, &c, 1, MSG_PEEK | MSG_DONTWAIT) != 0;  // an error too is for the reader to meet
}

bool CloseSocket(int socket) { return ::close(socket) == 0; }

void ShutdownSocket(int socket) { ::shutdown(socket, SHUT_RDWR); }

}  // namespace platform

#endif
