#include "lib/encode/joiner.h"

#include <algorithm>
#include <new>

#include "lib/encode/token_loop.h"
#include "lib/tuning.h"

namespace tovra::detail {

Joiner::Joiner(int32_t size, InputWindows& windows, const core::EncodeOptions& options, int32_t chunk,
               int threads, TokenSink& sink, int missesBeforeAlone)
    : size_(size),
      end_(kZeroPrefix + size),
      sizeKnown_(!windows.SizeUnknown()),
      chunk_(chunk),
      overlap_(std::max(kMaxMatch, std::min(tuning::kChunkOverlap, chunk / 4))),
      progress_(options.progress),
      missesBeforeAlone_(missesBeforeAlone),
      // (smaller with small chunks)
      firstCarry_(std::min(tuning::kCarry, chunk)),
      aloneCarry_(static_cast<int32_t>(std::min<int64_t>(tuning::kCarryAlone, int64_t{4} * chunk))),
      windows_(windows),
      groups_(sink),
      carrier_(windows, options.level, end_, std::max({firstCarry_, aloneCarry_, tuning::kCarry})),
      parsers_(ReserveJobs(threads), windows, options.level, end_),
      nextStart_(end_),
      at_(&none_),
      alone_(missesBeforeAlone_ > 0) {
  none_.Prepare(kZeroPrefix, kZeroPrefix);
  from_ = seek_ = at_->Begin();
  // Alone, the calling thread parses a first part, which tells whether the
  // input starts with runs or periodic data; otherwise the chunks are
  // joined from the start. With no worker it parses the whole input.
  if (parsers_.Workers() == 0) {
    alone_ = false;
  } else if (!alone_) {
    nextStart_ = kZeroPrefix;
  }
}

void Joiner::Run() {
  while (alone_ ? StepAlone() : StepJoined()) {
  }
  // The last chunk's parse, or the true parse carried on to the end.
  for (;;) {
    SkipToParseEnd();
    if (seek_.position >= end_) break;
    LayOut(seek_);
    Carry(aloneCarry_);
  }
  LayOut(seek_);
  groups_.Finish();
}

bool Joiner::StepAlone() {
  SkipToParseEnd();
  if (seek_.position >= end_) return false;
  LayOut(seek_);
  if (at_ != &none_ && !at_->EndsAllLongest()) {
    BackToWorkers();  // the data has changed
    return true;
  }
  Carry(at_ == &none_ ? firstCarry_ : aloneCarry_);
  return true;
}

bool Joiner::StepJoined() {
  Submit();
  if (nextIndex_ == jobs_.size()) return false;
  const bool met = Meet(*jobs_[nextIndex_]);
  // Where the parses stay out of step chunk after chunk, the workers'
  // parses are of no use: the calling thread goes on alone.
  missed_ = met ? 0 : missed_ + 1;
  if (missesBeforeAlone_ > 0 && missed_ == missesBeforeAlone_ && !onJob_) {
    GoAlone();
    return true;
  }
  // Jobs before the one followed are done with.
  const size_t keepFrom = onJob_ ? following_ : nextIndex_ + 1;
  for (size_t k = 0; k < keepFrom && !jobs_.empty(); ++k) {
    spare_.push_back(std::move(jobs_.front()));
    jobs_.pop_front();
  }
  following_ -= std::min(following_, keepFrom);
  nextIndex_ = nextIndex_ + 1 - std::min(nextIndex_ + 1, keepFrom);
  return true;
}

bool Joiner::Meet(Job& job) {
  parsers_.Wait(job);
  const PartParse& other = job.parse;
  TokenCursor b = other.Begin();
  while (!other.AtEnd(b)) {
    if (seek_.position == b.position) {
      LayOut(seek_);
      at_ = &other;
      from_ = b;
      seek_ = b.token <= job.mark.token ? job.mark : b;
      onJob_ = true;
      following_ = nextIndex_;
      return true;
    }
    if (at_->AtEnd(seek_)) {
      if (seek_.position >= end_) return false;
      LayOut(seek_);
      Carry(tuning::kCarry);
      onJob_ = false;
      continue;
    }
    if (seek_.position < b.position)
      at_->list.Advance(seek_);
    else
      other.list.Advance(b);
  }
  return false;
}

void Joiner::GoAlone() {
  parsers_.Drop();
  for (auto& job : jobs_) dropped_.push_back(std::move(job));
  jobs_.clear();
  nextStart_ = end_;
  nextIndex_ = following_ = 0;
  missed_ = 0;
  alone_ = true;
}

void Joiner::BackToWorkers() {
  alone_ = false;
  nextStart_ = seek_.position;
  for (auto& job : dropped_)
    if (parsers_.Done(*job)) spare_.push_back(std::move(job));
  std::erase(dropped_, nullptr);
}

int Joiner::ReserveJobs(int threads) {
  const int64_t most = 2 * int64_t{std::max(0, threads)} + 1;
  try {
    while (static_cast<int64_t>(spare_.size()) < most) {
      // A chunk in flight holds its input too, where the input keeps what
      // it read.
      if (!windows_.Reserve(int64_t{chunk_} + overlap_)) break;
      auto job = std::make_unique<Job>();
      job->parse.Prepare(kZeroPrefix, kZeroPrefix + chunk_ + overlap_);
      spare_.push_back(std::move(job));
    }
  } catch (const std::bad_alloc&) {
    // As many workers as there is memory for their chunks.
  }
  return static_cast<int>(std::min<int64_t>(threads, (static_cast<int64_t>(spare_.size()) - 1) / 2));
}

void Joiner::Submit() {
  while (nextStart_ < end_ && static_cast<int>(jobs_.size()) < 2 * parsers_.Workers() + 1) {
    std::unique_ptr<Job> job;
    try {
      if (spare_.empty()) {
        job = std::make_unique<Job>();
      } else {
        job = std::move(spare_.back());
        spare_.pop_back();
      }
      Reach(static_cast<int32_t>(std::min<int64_t>(end_, int64_t{nextStart_} + chunk_ + overlap_)));
      if (nextStart_ >= end_) {
        spare_.push_back(std::move(job));
        return;
      }
      job->start = nextStart_;
      job->stop = static_cast<int32_t>(std::min<int64_t>(end_, int64_t{nextStart_} + chunk_));
      job->to = static_cast<int32_t>(std::min<int64_t>(end_, int64_t{job->stop} + overlap_));
      parsers_.Submit(*job);
    } catch (const std::bad_alloc&) {
      // No room for another chunk in flight: those in flight go on, and
      // with none, the calling thread parses the rest (Run).
      if (job) spare_.push_back(std::move(job));
      return;
    }
    nextStart_ = job->stop;
    jobs_.push_back(std::move(job));
  }
}

void Joiner::LayOut(const TokenCursor& to) {
  groups_.Append(at_->list, from_, to);
  if (progress_) {
    const int32_t first =
        std::max(reported_, (from_.position - kZeroPrefix + kProgressStep - 1) & ~(kProgressStep - 1));
    for (int32_t p = first; p < to.position - kZeroPrefix; p += kProgressStep)
      if (at_->Marked(p)) progress_(p, Total());
    reported_ = to.position - kZeroPrefix;
  }
  from_ = to;
  if (windows_.TellsDone()) TellDone();
}

void Joiner::TellDone() {
  int32_t lowest = from_.position;
  for (const auto* list : {&jobs_, &dropped_})
    for (const auto& job : *list)
      if (job && !parsers_.Done(*job)) lowest = std::min(lowest, job->start);
  windows_.DoneBefore(lowest);
}

void Joiner::Carry(int32_t length) {
  Reach(static_cast<int32_t>(std::min<int64_t>(end_, int64_t{seek_.position} + length)));
  at_ = &carrier_.From(seek_.position, length);
  from_ = seek_ = at_->Begin();
}

void Joiner::Reach(int32_t index) {
  if (sizeKnown_) return;
  const core::Reached reached =
      windows_.Reach(int64_t{index} - kZeroPrefix + kHeldAfter + 2 * int64_t{kWindowBack});
  read_ = std::max(read_, reached.read);
  if (!reached.ended) return;
  sizeKnown_ = true;
  size_ = static_cast<int32_t>(reached.read);
  end_ = kZeroPrefix + size_;
  windows_.Know(size_);
}

void Joiner::SkipToParseEnd() {
  while (!at_->AtEnd(seek_)) at_->list.Advance(seek_);
}

}  // namespace tovra::detail
