/* Heap allocations made so far by the whole program (see alloc_count.c). */
#ifndef TOVRA_BENCH_ALLOC_COUNT_H
#define TOVRA_BENCH_ALLOC_COUNT_H

#ifdef __cplusplus
extern "C" {
#endif

extern unsigned long long tovra_bench_allocations;
extern unsigned long long tovra_bench_allocated; /* bytes asked for */
/* 0 where allocations cannot be counted (not glibc). */
int tovra_bench_counts_allocations(void);

#ifdef __cplusplus
}
#endif

#endif
