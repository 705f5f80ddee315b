// The operating-system calls the rest of the code needs, behind one portable
// interface: a POSIX implementation and a Windows one in platform.cpp.
// Interrupt and termination handling lives beside the HTTP server in
// common/httpserver/signals.cpp, and the socket details of the transport in
// common/httpserver/http1.cpp, each guarded the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace platform {

// FillRandom fills |n| bytes at |buf| from the system's secure random source.
common::Error FillRandom(void* buf, size_t n);

// WriteStderr writes |data| to standard error unbuffered, in one write call
// when the system takes it whole, so that lines written concurrently by other
// processes do not interleave with it. Failures are dropped: there is nowhere
// left to report them.
void WriteStderr(std::string_view data);

// IgnoreBrokenPipeSignal makes a write to a connection the peer has closed
// fail with an error instead of ending the process. The process calls it once
// at start, before any thread is started. No-op where no such signal exists.
void IgnoreBrokenPipeSignal();

// TuneAllocator keeps the C library allocator to one arena per event loop
// (|loops| of them) plus one, and starts a background task that hands
// freed memory back to the system every couple of seconds; otherwise the
// memory of a large request stays parked in whichever arena served it;
// large blocks are mapped apart and go back as soon as they are freed. Does
// nothing where the C library offers no such controls.
void TuneAllocator(unsigned loops);

// LocalTime breaks |t| down in the local time zone (thread-safe).
std::tm LocalTime(std::time_t t);

// CreateUnnamedFile creates a binary file for writing and reading back in
// |dir| that goes away with its last handle, however the process ends: on
// POSIX it has no name at all (made unnamed, or named |name| and unlinked at
// once, mode 0600); on Windows it is |name|, its name dropped at once where
// the file system allows (NTFS since Windows 10 1709) and the file deleted by
// the system on close in any case.
common::Result<std::FILE*> CreateUnnamedFile(const std::filesystem::path& dir, const std::string& name);

// LookupEnv reads a variable of the process environment into |value| (when
// not null); false when the variable is not set. An empty value is set.
bool LookupEnv(std::string_view name, std::string* value);

// SetEnv and UnsetEnv change the process environment. An empty value stays
// set as empty, on Windows too (where the C runtime would remove it).
void SetEnv(std::string_view name, std::string_view value);
void UnsetEnv(std::string_view name);

// BytesWaiting tells, without waiting, whether the peer of a connected
// socket has sent bytes not read yet (or the socket has failed, which its
// reader will meet). A peer that has only closed its side has nothing.
#ifdef _WIN32
bool BytesWaiting(std::uintptr_t socket);
#else
bool BytesWaiting(int socket);
#endif

// CloseSocket closes a socket; false when the system refused.
// ShutdownSocket ends a connection in both directions, from any thread,
// while its descriptor stays its owner's to close.
#ifdef _WIN32
bool CloseSocket(std::uintptr_t socket);
void ShutdownSocket(std::uintptr_t socket);
#else
bool CloseSocket(int socket);
void ShutdownSocket(int socket);
#endif
// kShutdownReadsAsEnded: a socket shut down here polls readable at once, as
// ended, which is how a connection cache that polls its kept connections
// finds one dead before it reuses it. Winsock does not promise this.
#ifdef _WIN32
inline constexpr bool kShutdownReadsAsEnded = false;
#else
inline constexpr bool kShutdownReadsAsEnded = true;
#endif

// kTempDirVariable names the variable that chooses the temporary folder
// (std::filesystem::temp_directory_path reads it first).
#ifdef _WIN32
inline constexpr const char* kTempDirVariable = "TMP";
#else
inline constexpr const char* kTempDirVariable = "TMPDIR";
#endif

}  // namespace platform
