/*
 * Runs chunk parses on worker threads and, through Carrier, parts of a parse on the calling
 * thread. Submit readies a job and queues it, a worker parses it with the window and tables kept
 * at its own index, and Wait returns when it is done or throws what stopped it. Window and tables
 * are reset before a parse starts somewhere unrelated, so one set serves many parses.
 */
#include "lib/encode/chunk_pool.h"

#include <algorithm>
#include <new>

#include "lib/encode/token_loop.h"

namespace tovra::detail {

Window InputWindows::Make(int32_t to) const {
  const int32_t size = Size();
  if (input_.data != nullptr) return {size, input_.data};
  Window window(size, input_.readAt);
  // The loop holds kHeldAfter bytes past where a parse stops, so the limit has to lie beyond
  // those. A parse that runs to the input's end gets no limit.
  if (to < kZeroPrefix + size) window.Limit(to + kHeldAfter + 64);
  return window;
}

void InputWindows::Restart(Window& window, int32_t to) const {
  window.Restart();
  const int32_t size = Size();
  if (window.Size() != size) window.Shrink(size);
  if (input_.data == nullptr && to < kZeroPrefix + size) window.Limit(to + kHeldAfter + 64);
}

void InputWindows::DoneBefore(int32_t index) const {
  // A window holds from a page boundary a whole history before the first
  // token it parses.
  const int64_t offset = int64_t{index} - kZeroPrefix - kHeldBefore - kPageSize;
  if (offset > 0) input_.doneBefore(offset);
}

void Job::Run(int worker) noexcept { parsers_->Parse(*this, worker); }

ChunkParsers::ChunkParsers(int threads, const InputWindows& windows, int level, int32_t end)
    : windows_(windows),
      level_(level),
      end_(end),
      tools_(static_cast<size_t>(std::max(0, threads))),
      pool_(threads, [this](int worker) {
        // A worker's window and tables serve each of its jobs in turn.
        Tools& tools = tools_[static_cast<size_t>(worker)];
        try {
          tools.window = std::make_unique<Window>(windows_.Make(end_));
          tools.encoder = ChunkEncoder::Make(level_, end_);
          return true;
        } catch (const std::bad_alloc&) {
          // Gives the window back when it was the tables that could not be had.
          tools = Tools{};
          return false;
        }
      }) {}

void ChunkParsers::Submit(Job& job) {
  job.parse.Prepare(job.start, job.to);
  job.failure = nullptr;
  job.parsers_ = this;
  // Comes last, as a worker may begin the job at once and reads the fields set above.
  pool_.Submit(job);
}

void ChunkParsers::Wait(Job& job) {
  pool_.Wait(job);
  if (job.failure) std::rethrow_exception(job.failure);
}

void ChunkParsers::Parse(Job& job, int worker) noexcept {
  Tools& tools = tools_[static_cast<size_t>(worker)];
  try {
    PartParse& parse = job.parse;
    windows_.Restart(*tools.window, job.to);
    tools.encoder->Restart();
    const Progress marker = parse.Marker();
    const int32_t next = tools.encoder->Encode(*tools.window, marker, parse.list, parse.start, job.stop);
    // Taken between the two calls, while the list's counts still stand at the chunk's end. If the
    // last token starts one byte before stop and is 18 long, next is stop + 17.
    job.mark = TokenCursor{parse.list.tokens, parse.list.size, next};
    parse.end = next < job.to ? tools.encoder->Encode(*tools.window, marker, parse.list, next, job.to) : next;
  } catch (...) {
    job.failure = std::current_exception();  // the input's, where it is read where asked
  }
}

Carrier::Carrier(const InputWindows& windows, int level, int32_t end, int32_t longest)
    : windows_(windows),
      window_(std::make_unique<Window>(windows.Make(end))),
      encoder_(ChunkEncoder::Make(level, end)) {
  parse_.Prepare(kZeroPrefix, kZeroPrefix + longest);
}

PartParse& Carrier::From(int32_t from, int32_t length) {
  const int32_t end = kZeroPrefix + windows_.Size();
  // next_ is -1 at first, so the first part takes this branch too.
  if (from != next_) {
    // Somewhere new: the parse starts afresh there.
    windows_.Restart(*window_, end);
    encoder_->Restart();
  } else if (window_->Size() != windows_.Size()) {
    window_->Shrink(windows_.Size());  // the end of an input of a size not known before
  }
  const int32_t to = static_cast<int32_t>(std::min<int64_t>(end, int64_t{from} + length));
  parse_.Prepare(from, to);
  parse_.end = encoder_->Encode(*window_, parse_.Marker(), parse_.list, from, to);
  next_ = parse_.end;
  // The same object is filled again by the next call, so the caller must be done with one part
  // before asking for another.
  return parse_;
}

}  // namespace tovra::detail
