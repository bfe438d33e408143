// The push encoder. Its window reads from the data taken so far, at the
// most the input may be, and the token loop runs a block at a time, as
// the whole-input encoder does. Invariant: a block's tokens are made
// only once the data holds what they read and the window may hold past
// them (kHeldAfter bytes past its end): they depend on where the data ends
// only within that, so they are those of the whole input; and the blocks
// start where the whole-input encoder's do, so its finder makes the same
// choices. At the finish the window is let read to the data's end, which
// it finds as the open source it reads ends.
#include "lib/encode/push_encoder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "lib/encode/finder_home.h"
#include "lib/encode/optimal_parse.h"
#include "lib/encode/token_loop.h"
#include "lib/find/strategy_finder.h"
#include "lib/levels.h"

namespace tovra::core {

using detail::kBlock;
using detail::kHeldAfter;
using detail::kZeroPrefix;
using detail::TokenWriter;
using detail::Window;

// The tokens of [from, stop), or to the input's end: where the next starts.
class PushEncoder::Parser {
 public:
  virtual ~Parser() = default;
  virtual int32_t Tokens(Window& window, TokenWriter& writer, int32_t from, int32_t stop) = 0;
  virtual void Finish(Window& window, TokenWriter& writer, int32_t from) {
    Tokens(window, writer, from, std::numeric_limits<int32_t>::max());
  }
};

namespace {

// The greedy levels' parse (or a strategy of the caller's): the finder
// keeps its chains from one block to the next.
template <typename F>
class GreedyParse final : public PushEncoder::Parser {
 public:
  template <typename... Args>
  GreedyParse(const Progress& progress, Args&&... finder)
      : progress_(progress), finder_(std::forward<Args>(finder)...) {}
  int32_t Tokens(Window& window, TokenWriter& writer, int32_t from, int32_t stop) override {
    return detail::EncodeGreedy(window, progress_, Finder(), writer, from, stop);
  }

 private:
  auto& Finder() {
    if constexpr (requires { finder_.finder; })
      return *finder_.finder;
    else
      return finder_;
  }
  Progress progress_;
  F finder_;
};

class LiteralParse final : public PushEncoder::Parser {
 public:
  explicit LiteralParse(const Progress& progress) : progress_(progress) {}
  int32_t Tokens(Window& window, TokenWriter& writer, int32_t from, int32_t stop) override {
    return detail::EncodeLiterals(window, progress_, writer, from, stop);
  }

 private:
  Progress progress_;
};

// The optimal level's path, settled and written as the positions come.
class OptimalParse final : public PushEncoder::Parser {
 public:
  OptimalParse(const EncodeOptions& options, TokenWriter& writer)
      : steps_(options, writer, static_cast<int32_t>(kLargestInput)) {}
  int32_t Tokens(Window& window, TokenWriter&, int32_t, int32_t stop) override {
    steps_.AddUpTo(window, stop);
    return stop;
  }
  void Finish(Window& window, TokenWriter&, int32_t) override { steps_.Finish(window); }

 private:
  OptimalSteps steps_;
};

std::unique_ptr<PushEncoder::Parser> ParseFor(const EncodeOptions& options, TokenWriter& writer) {
  constexpr int32_t kEnd = kZeroPrefix + static_cast<int32_t>(kLargestInput);
  if (options.strategy)
    return std::make_unique<GreedyParse<detail::StrategyFinder>>(options.progress, options.strategy);
  switch (kLevels[options.level].parse) {
    case Parse::Literals:
      return std::make_unique<LiteralParse>(options.progress);
    case Parse::Optimal:
      return std::make_unique<OptimalParse>(options, writer);
    case Parse::Greedy:
      break;
  }
  return detail::WithGreedyLevel(options.level, [&](auto level) -> std::unique_ptr<PushEncoder::Parser> {
    constexpr int kLevel = decltype(level)::value;
    return std::make_unique<GreedyParse<FinderHome<kLevel>>>(options.progress, kEnd, options.memory);
  });
}

}  // namespace

PushEncoder::PushEncoder(const EncodeOptions& options) : options_(options) {
  if (options_.memory == nullptr) options_.memory = &ownMemory_;
}

PushEncoder::~PushEncoder() = default;

int32_t PushEncoder::NextStop() const noexcept {
  return ((current_ - kZeroPrefix) / kBlock + 1) * kBlock + kZeroPrefix;
}

tovra_status PushEncoder::Start(detail::TokenSink& sink) {
  parse_.reset();
  writer_.reset();
  window_.reset();
  carry_.clear();
  carryAt_ = 0;
  taken_ = 0;
  current_ = kZeroPrefix;
  sink_ = &sink;
  sink_->taken = 0;
  try {
    EncoderMemory& memory = *options_.memory;
    if (!memory.stream.AtLeast(static_cast<size_t>(kSinkBufferSize))) return TOVRA_ERROR_MEMORY;
    writer_.emplace(memory.stream.bytes.get(), sink_);
    // Reads what was taken; fewer bytes than asked only once the window
    // may read past it, at the finish: the data's end.
    window_.emplace(
        [this](uint8_t* to, int32_t count) {
          const auto n =
              static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(count), carry_.size() - carryAt_));
          if (n > 0) std::memcpy(to, carry_.data() + carryAt_, static_cast<size_t>(n));
          carryAt_ += static_cast<size_t>(n);
          return n;
        },
        static_cast<int32_t>(kLargestInput), memory.window);
    window_->Limit(kZeroPrefix);
    parse_ = ParseFor(options_, *writer_);
  } catch (const std::bad_alloc&) {
    return Ended(TOVRA_ERROR_MEMORY);
  }
  return TOVRA_OK;
}

tovra_status PushEncoder::Ended(tovra_status status) {
  parse_.reset();
  writer_.reset();
  if (window_) window_->Release();
  window_.reset();
  return status;
}

size_t PushEncoder::Take(const uint8_t* bytes, size_t size) {
  const int64_t need = int64_t{NextStop()} + kHeldAfter - kZeroPrefix - taken_;
  const auto n = static_cast<size_t>(std::clamp<int64_t>(need, 0, static_cast<int64_t>(size)));
  if (n == 0) return 0;
  if (carryAt_ == carry_.size()) {
    carry_.clear();
    carryAt_ = 0;
  }
  carry_.insert(carry_.end(), bytes, bytes + n);
  taken_ += static_cast<int64_t>(n);
  return n;
}

tovra_status PushEncoder::Step(bool* made) {
  *made = false;
  const int32_t stop = NextStop();
  if (int64_t{stop} + kHeldAfter > kZeroPrefix + taken_) return TOVRA_OK;
  try {
    window_->Limit(static_cast<int32_t>(kZeroPrefix + taken_));
    current_ = parse_->Tokens(*window_, *writer_, current_, stop);
  } catch (const std::bad_alloc&) {
    return Ended(TOVRA_ERROR_MEMORY);
  }
  if (kHeaderSize + writer_->PayloadSize() > kLargestStream) return Ended(TOVRA_ERROR_TOO_LARGE);
  *made = true;
  return TOVRA_OK;
}

tovra_status PushEncoder::Finish(int64_t* payloadSize) {
  try {
    window_->Limit(std::numeric_limits<int32_t>::max());
    parse_->Finish(*window_, *writer_, current_);
  } catch (const std::bad_alloc&) {
    return Ended(TOVRA_ERROR_MEMORY);
  }
  writer_->EndBlock();  // the last groups
  *payloadSize = writer_->PayloadSize();
  const int32_t n = window_->Size();
  const tovra_status status =
      Ended(kHeaderSize + *payloadSize > kLargestStream ? TOVRA_ERROR_TOO_LARGE : TOVRA_OK);
  if (status == TOVRA_OK && options_.progress) options_.progress(n, n);
  return status;
}

}  // namespace tovra::core
