// Tuning parameters. Each changes only speed and memory, never a stream;
// the limits each must keep are checked where it is used. The figures behind
// the choices are in bench/RESULTS.md.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tovra::tuning {

// Positions encoded as one block (a power of two): raising it makes the
// window hold more at once and the middle rung's choice coarser.
inline constexpr int32_t kBlock = 32768;
// The sliding window's buffer: raising it makes slides rarer and the
// buffer less likely to stay in cache with the search's tables.
inline constexpr int32_t kWindowBuffer = 256 << 10;
// log2 of the buckets of the long key's chains, and of the others':
// raising them means fewer keys per chain and larger heads to clear.
inline constexpr int32_t kLongBucketBits = 14;
inline constexpr int32_t kShortBucketBits = 15;
// Entries a walk scores before it may move to a shorter chain: raising it
// moves later.
inline constexpr int32_t kJumpAfter = 2;
// Entries a move may pass over to reach its candidates: raising it moves
// to longer chains.
inline constexpr int32_t kSkipBudget = 2;
// What an insertion into the middle rung costs, in chain steps, when the
// walks' figures decide whether to keep it: raising it keeps it off more.
inline constexpr float kMiddleInsertCost = 0.6f;
// Blocks run in the middle rung's other state to refresh its figure,
// at first and at the most every this many: raising them probes less.
inline constexpr int32_t kFirstProbeGap = 16;
inline constexpr int32_t kLastProbeGap = 256;
// Positions put into the chains in one batch: raising it means fewer
// batch ends and more positions put in ahead of need.
inline constexpr int32_t kInsertBatch = 32;
// Before the chains are first needed, a search with at most this many
// candidates scores them one by one: raising it sets the chains up later.
inline constexpr int32_t kDirectMax = 32;
// A compressor's finder that took up to this many positions empties the
// buckets they went into for the next call, which then clears no heads:
// raising it makes that emptying cost more than clearing them all.
inline constexpr int32_t kForgetMost = 2048;
// Data that repeats at a distance up to this is searched at that distance
// first: raising it tries more nearer distances one by one.
inline constexpr int32_t kNearMax = 32;
// The decoder follows references in a row at one distance below this as a
// run, copied from farther back: raising it costs text more than it gains.
inline constexpr int32_t kDecodeRunFar = 32;

// Parallel encoding: inputs from this size on are cut into chunks, of
// about a quarter of the input per thread within these bounds. Larger
// chunks mean fewer joins and warm-ups and more memory per thread; smaller
// ones share the work out more evenly.
inline constexpr int64_t kParallelFrom = 1 << 20;
inline constexpr int64_t kSmallestChunk = 256 << 10;
inline constexpr int64_t kLargestChunk = 1 << 20;
// How far a chunk's parse runs on into the next chunk to meet its parse:
// raising it lets more joins happen in the workers.
inline constexpr int32_t kChunkOverlap = 4096;
// Positions the calling thread parses at a time where no chunk's parse
// meets the true one.
inline constexpr int32_t kCarry = 16384;
// Chunks in a row whose parse the true one passes without meeting, after
// which the calling thread parses the rest alone, and how much it then
// parses at a time: lowering the first gives up on the workers sooner.
inline constexpr int kMissesBeforeAlone = 2;
inline constexpr int32_t kCarryAlone = 1 << 20;

// The stack of a worker thread, which holds a few KiB of locals (its work's
// memory is on the heap): smaller than the system's default of megabytes,
// so that threads leave the address space to the work where it is limited.
inline constexpr size_t kWorkerStack = 1 << 20;

// The optimal level: positions a finder is given at a time (a worker's
// job): larger ones mean fewer set-ups of the chains and more memory per
// job in flight.
inline constexpr int32_t kOptimalChunk = 64 << 10;
// Positions between two checks of where the path is settled (a power of
// two above 18), and the most positions it holds undecided before its ring
// grows (see optimal_parse.cpp), so that the ring is 2^17 positions long at
// first: raising the second makes the ring larger and its growth rarer.
inline constexpr int32_t kPathCheck = 4096;
inline constexpr int32_t kPathUndecided = (1 << 17) - 2 * kPathCheck;
// Positions from a job's start within which the true path's labels must
// meet the job's own path for the calling thread to take its tokens
// (otherwise it makes them itself): raising it keeps more labels per job.
inline constexpr int32_t kPathJoinWithin = 2048;
// From this many threads on, the workers make their jobs' paths; with
// fewer, the calling thread makes the whole path while they search.
inline constexpr int kPathJobsFrom = 4;

}  // namespace tovra::tuning
