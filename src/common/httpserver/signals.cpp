#include "common/httpserver/signals.hpp"

#include "common/platform.hpp"

#ifdef _WIN32

#include <windows.h>

namespace httpserver::detail {

namespace {

HANDLE g_event = nullptr;

BOOL WINAPI onConsoleEvent(DWORD type) {
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        SetEvent(g_event);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The system ends the process when this returns: give the stop time.
        SetEvent(g_event);
        Sleep(INFINITE);
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

void WatchStopSignals() {
    if (!g_event) g_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void WaitStopSignal() {
    WaitForSingleObject(g_event, INFINITE);
}

}  // namespace httpserver::detail

#else

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace httpserver::detail {

namespace {

int g_pipe[2] = {-1, -1};

extern "C" void onStopSignal(int) {
    int saved = errno;
    char c = 1;
    // A full pipe means a request is already queued; dropping this one is right.
    [[maybe_unused]] auto n = ::write(g_pipe[1], &c, 1);
    errno = saved;
}

}  // namespace

void WatchStopSignals() {
    if (g_pipe[0] < 0) {
        if (::pipe(g_pipe) != 0) return;
        for (int fd : g_pipe) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(g_pipe[1], F_SETFL, ::fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);
    }
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    // Writes to a vanished peer must fail, not kill the process (the entry
    // does this already; a server started some other way gets it here).
    platform::IgnoreBrokenPipeSignal();
}

void WaitStopSignal() {
    char c;
    while (::read(g_pipe[0], &c, 1) < 0 && errno == EINTR) {
    }
}

}  // namespace httpserver::detail

#endif
