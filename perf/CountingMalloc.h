/* Allocation counters of the interposed allocator (CountingMalloc.c). */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

extern int counting;
extern unsigned long countedAllocations;
extern unsigned long countedBytes;

#ifdef __cplusplus
}
#endif
