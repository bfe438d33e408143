// The parallel encoder's join: the single-threaded stream's bytes from
// chunk parses made at once.
//
// The greedy parse is the same from any token start on: the token at a
// position depends only on the data around it (a window back, 24 bytes
// on), not on how the parse got there. So the input is cut into chunks,
// and each is parsed by a worker from its own start, on into the next
// chunk by an overlap (chunk_pool.h). The joiner follows the true parse
// (the first chunk's, to begin with) in order until it reaches a token
// start that the next chunk's parse has too; from there on the two are the
// same, and the next chunk's parse carries on. Where the true parse runs
// out of its overlap without meeting one (periodic data, runs, where every
// token is 18 bytes long at one distance and the parses stay out of step),
// the calling thread goes on with it itself, a part at a time, until it
// meets a chunk's parse or the input ends. Where that happens chunk after
// chunk, and where the input starts with such data, the calling thread
// parses on alone, and gives the input back to the workers from the first
// part that does not end in references of the longest length nearly all.
//
// The joined tokens are laid out in groups and handed on in order, and the
// progress calls that the single-threaded encoder would make are made:
// each parse marks the multiples of 1024 where it starts a token, and
// those of the joined blocks are reported.
//
// Memory is bounded by the chunks in flight (two per worker), not by the
// input: the input is read where it is asked for, and each chunk's tokens
// are let go once joined. What the work needs is made before a worker is
// started for it: first the calling thread's own parse, then the chunks
// in flight (two per worker and one), then each worker's tools; as many
// workers are started as that memory and threads can be had for, and with
// none the calling thread parses the whole input alone.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "lib/core.h"
#include "lib/encode/chunk_pool.h"
#include "lib/encode/token_list.h"
#include "lib/tuning.h"

namespace tovra::detail {

class Joiner {
 public:
  // For an input of `size` bytes at a greedy level, in chunks of `chunk`
  // positions parsed by `threads` workers. After `missesBeforeAlone` chunks
  // in a row whose parse the true one passes without meeting it, the
  // calling thread parses alone until the data changes (0: never, so that
  // joins are tried in such data too). For an input of a size not known
  // before (windows.SizeUnknown()), `size` is the most it may be.
  Joiner(int32_t size, InputWindows& windows, const core::EncodeOptions& options, int32_t chunk, int threads,
         TokenSink& sink, int missesBeforeAlone = tuning::kMissesBeforeAlone);

  // The whole input's tokens, to the sink.
  void Run();
  // The input's size (once Run is done, also of one not known before).
  int32_t Size() const noexcept { return size_; }

 private:
  // The parse alone, a part at a time; false at the input's end.
  bool StepAlone();
  // The next chunk joined; false when none is left.
  bool StepJoined();
  // Follows the true parse until it meets the job's, carrying it on where it
  // runs out; whether it met it.
  bool Meet(Job& job);
  // Drops the jobs not yet joined, and goes on alone.
  void GoAlone();
  // Back to the workers from where the true parse stands.
  void BackToWorkers();
  // The jobs in flight for up to `threads` workers, made as spares; how
  // many workers they are enough for.
  int ReserveJobs(int threads);
  // Jobs submitted up to the number in flight.
  void Submit();
  // The true parse's tokens up to `to` laid out, and their progress calls.
  void LayOut(const TokenCursor& to);
  // The true parse carried on by the calling thread, `length` positions.
  void Carry(int32_t length);
  // To the end of the parse followed.
  void SkipToParseEnd();
  // Tells the input what no parse will read again: what lies before the
  // true parse and every job still to be parsed.
  void TellDone();
  // Before a parse that stops at window index `index`: an input of a size
  // not known before is read on as far as that parse reads, so that it is
  // made knowing the end wherever the end changes its tokens (they depend
  // on it only within what a parse reads past them), and the end is
  // learned where it is met.
  void Reach(int32_t index);
  // What the progress calls count against.
  int32_t Total() const noexcept { return sizeKnown_ ? size_ : static_cast<int32_t>(read_); }

  int32_t size_;
  int32_t end_;
  bool sizeKnown_;
  int64_t read_ = 0;  // input bytes read so far, while the size is not known
  const int32_t chunk_;
  const int32_t overlap_;
  const Progress progress_;
  const int missesBeforeAlone_;
  // Positions the calling thread parses alone at a time: the first part,
  // and those after it where the parses are out of step.
  const int32_t firstCarry_;
  const int32_t aloneCarry_;

  InputWindows& windows_;
  GroupWriter groups_;
  // Jobs let go are used again, with their parses' memory: a fresh one each
  // time would be mapped, faulted in and unmapped, which stalls every
  // thread of the process.
  std::vector<std::unique_ptr<Job>> spare_;
  std::deque<std::unique_ptr<Job>> dropped_;  // let go while a worker had them
  std::deque<std::unique_ptr<Job>> jobs_;     // submitted, not yet let go, in order
  Carrier carrier_;                           // before the workers: its memory first
  ChunkParsers parsers_;

  int32_t nextStart_;  // where the next chunk to submit starts; none at end_
  // The true parse: tokens of *at_ from from_ on are not yet laid out, and
  // seek_ walks on from there to find where it meets the next chunk's.
  PartParse none_;
  const PartParse* at_;
  TokenCursor from_;
  TokenCursor seek_;
  int32_t reported_ = 0;  // multiples of 1024 below this are reported
  bool alone_;
  size_t nextIndex_ = 0;  // in jobs_: the next chunk to join
  size_t following_ = 0;  // in jobs_: the parse followed, when it is a job's
  bool onJob_ = false;
  int missed_ = 0;  // chunks in a row whose parse the true one passed without meeting
};

}  // namespace tovra::detail
