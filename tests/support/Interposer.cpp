#include "Interposer.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <initializer_list>
#include <new>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);
}

namespace {

std::atomic<bool> counting { false };
std::atomic<bool> failing { false };
std::atomic<long> mallocs { 0 }, callocs { 0 }, reallocs { 0 }, frees { 0 }, news { 0 },
    deletes { 0 }, mutexLocks { 0 }, liveBlocks { 0 };

void note(std::atomic<long>& counter)
{
    if (counting.load())
        counter.fetch_add(1);
}

void* handedOut(void* block)
{
    if (block != nullptr && counting.load())
        liveBlocks.fetch_add(1);
    return block;
}

using LockFunction = int (*)(pthread_mutex_t*);

// Found on first use without a guarded static, whose guard may itself lock.
LockFunction next(std::atomic<LockFunction>& cache, const char* name)
{
    LockFunction f = cache.load();
    if (f == nullptr) {
        f = reinterpret_cast<LockFunction>(dlsym(RTLD_NEXT, name));
        cache.store(f);
    }
    return f;
}

std::atomic<LockFunction> nextMutexLock { nullptr }, nextMutexTrylock { nullptr };

} // namespace

namespace interposer {

void startCounting()
{
    for (auto* c :
        { &mallocs, &callocs, &reallocs, &frees, &news, &deletes, &mutexLocks, &liveBlocks })
        c->store(0);
    counting.store(true);
}

Counts stopCounting()
{
    counting.store(false);
    Counts counts;
    counts.mallocs = mallocs.load();
    counts.callocs = callocs.load();
    counts.reallocs = reallocs.load();
    counts.frees = frees.load();
    counts.news = news.load();
    counts.deletes = deletes.load();
    counts.mutexLocks = mutexLocks.load();
    counts.liveBlocks = liveBlocks.load();
    return counts;
}

void failAllocations(bool fail)
{
    failing.store(fail);
}

} // namespace interposer

extern "C" {

void* malloc(size_t size)
{
    note(mallocs);
    return failing.load() ? nullptr : handedOut(__libc_malloc(size));
}

void* calloc(size_t count, size_t size)
{
    note(callocs);
    return failing.load() ? nullptr : handedOut(__libc_calloc(count, size));
}

void* realloc(void* block, size_t size)
{
    note(reallocs);
    if (failing.load())
        return nullptr;
    if (block != nullptr && counting.load())
        liveBlocks.fetch_sub(1);
    return handedOut(__libc_realloc(block, size));
}

void free(void* block)
{
    note(frees);
    if (block != nullptr && counting.load())
        liveBlocks.fetch_sub(1);
    __libc_free(block);
}

int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    note(mutexLocks);
    return next(nextMutexLock, "pthread_mutex_lock")(mutex);
}

int pthread_mutex_trylock(pthread_mutex_t* mutex)
{
    note(mutexLocks);
    return next(nextMutexTrylock, "pthread_mutex_trylock")(mutex);
}

} // extern "C"

void* operator new(size_t size)
{
    note(news);
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

void* operator new[](size_t size)
{
    return operator new(size);
}

void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    note(news);
    return std::malloc(size == 0 ? 1 : size);
}

void* operator new[](size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}

void operator delete(void* block) noexcept
{
    note(deletes);
    std::free(block);
}

void operator delete[](void* block) noexcept
{
    operator delete(block);
}
void operator delete(void* block, size_t) noexcept
{
    operator delete(block);
}
void operator delete[](void* block, size_t) noexcept
{
    operator delete(block);
}
