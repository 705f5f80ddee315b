// Keeping the resident set small on a long-running local process.
#pragma once

namespace for_local {

// TuneAllocator caps the allocator's per-thread arenas and starts a
// background task that hands freed memory back to the system every couple of
// seconds. Bursts of concurrent requests (one thread each) otherwise leave
// memory parked in many arenas for the life of the process. Does nothing
// where the C library offers no such controls.
void TuneAllocator();

}  // namespace for_local
