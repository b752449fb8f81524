/* Interposes the C allocator for marrowlight-instance-cost: while `counting`
 * is set, every allocation is counted with its size. Everything is forwarded
 * to glibc's own entry points, so blocks may be freed by either side. Written
 * in C because glibc's C++ declarations of malloc carry throw() clauses that
 * a definition would have to repeat. */
#include <errno.h>
#include <stddef.h>

#include "CountingMalloc.h"

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);
extern void __libc_free(void* block);

int counting;
unsigned long countedAllocations;
unsigned long countedBytes;

static void count(size_t size)
{
    if (counting) {
        ++countedAllocations;
        countedBytes += size;
    }
}

void* malloc(size_t size)
{
    count(size);
    return __libc_malloc(size);
}

void* calloc(size_t count_, size_t size)
{
    count(count_ * size);
    return __libc_calloc(count_, size);
}

void* realloc(void* block, size_t size)
{
    count(size);
    return __libc_realloc(block, size);
}

void* aligned_alloc(size_t alignment, size_t size)
{
    count(size);
    return __libc_memalign(alignment, size);
}

void* memalign(size_t alignment, size_t size)
{
    count(size);
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size)
{
    void* block;
    count(size);
    block = __libc_memalign(alignment, size);
    if (block == NULL)
        return ENOMEM;
    *out = block;
    return 0;
}

void free(void* block)
{
    __libc_free(block);
}
