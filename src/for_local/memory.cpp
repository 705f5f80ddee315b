/*
 * Limits glibc's malloc arenas and trims the heap from an endless detached thread; elsewhere the
 * call compiles to nothing.
 */
#include "for_local/memory.hpp"

#include <chrono>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace for_local {

void TuneAllocator() {
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, 2);
    std::thread([] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            malloc_trim(0);
        }
    }).detach();
#endif
}

}  // namespace for_local
