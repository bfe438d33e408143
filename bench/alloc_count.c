/* Counts the heap allocations of the program it is linked into, for the
 * per-call benchmark: malloc and its kin are taken over and passed on to
 * the C library's own. Only with glibc, which exports those as __libc_*;
 * elsewhere nothing is counted. */
#include "alloc_count.h"

#include <errno.h>
#include <stddef.h>

unsigned long long tovra_bench_allocations = 0;
unsigned long long tovra_bench_allocated = 0;

#if defined(__GLIBC__)
int tovra_bench_counts_allocations(void) { return 1; }

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* p, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);
extern void __libc_free(void* p);

static void count(size_t size) {
  ++tovra_bench_allocations;
  tovra_bench_allocated += size;
}

void* malloc(size_t size) {
  count(size);
  return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
  count(n * size);
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size) {
  count(size);
  return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size) {
  count(size);
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void** p, size_t alignment, size_t size) {
  void* got = memalign(alignment, size);
  if (got == NULL) return ENOMEM;
  *p = got;
  return 0;
}
void free(void* p) { __libc_free(p); }
#else
int tovra_bench_counts_allocations(void) { return 0; }
#endif
