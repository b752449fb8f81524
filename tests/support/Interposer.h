// Counting stand-ins for malloc, calloc, realloc, free, operator new and
// delete, and pthread_mutex_lock, defined in the test executable itself. The
// executable exports them, so the dlopen'd plug-in binds to them as well;
// each forwards to the C library. Counting is off until startCounting().
// Only for tests that run one thread while counting, and never together with
// a sanitizer runtime, which replaces the same functions.
#pragma once

#include <cstddef>
#include <string>

namespace interposer {

struct Counts {
    long mallocs = 0;
    long callocs = 0;
    long reallocs = 0;
    long frees = 0;
    long news = 0;
    long deletes = 0;
    long mutexLocks = 0;
    long liveBlocks = 0; // blocks handed out and not yet freed
    long total() const
    {
        return mallocs + callocs + reallocs + frees + news + deletes + mutexLocks;
    }
    // Every count by name, for a failing test's message.
    std::string describe() const
    {
        return "malloc " + std::to_string(mallocs) + ", calloc " + std::to_string(callocs)
            + ", realloc " + std::to_string(reallocs) + ", free " + std::to_string(frees) + ", new "
            + std::to_string(news) + ", delete " + std::to_string(deletes) + ", mutex locks "
            + std::to_string(mutexLocks);
    }
};

void startCounting();
Counts stopCounting();

// While set, malloc, calloc and realloc answer null (and count).
void failAllocations(bool fail);

} // namespace interposer
