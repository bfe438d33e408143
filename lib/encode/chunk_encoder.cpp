/*
 * Parses a span of the input greedily into a token list, noting the multiples of 1024 where a
 * token starts. Prepare must run before a parse, since it sets the base the marks are counted
 * from. Make picks the level once, so the virtual call comes once a span, not once a token.
 */
#include "lib/encode/chunk_encoder.h"

#include "lib/encode/token_loop.h"
#include "lib/find/indexed_finder.h"

namespace tovra::detail {

void PartParse::Prepare(int32_t from, int32_t to) {
  start = from;
  end = from;
  list.Reserve(static_cast<int64_t>(to - from) + kMaxMatch);
  markBase = (from - kZeroPrefix) >> 10;
  // For a span from 3000 to 70000 bytes into the input, markBase is 2 and 68 bits are needed,
  // which takes two words.
  marks.assign(static_cast<size_t>(((to - kZeroPrefix) >> 10) - markBase + 2) / 64 + 1, 0);
}

Progress PartParse::Marker() {
  return Progress{[](void* context, int32_t position, int32_t) {
                    PartParse& parse = *static_cast<PartParse*>(context);
                    const auto bit = static_cast<size_t>((position >> 10) - parse.markBase);
                    parse.marks[bit >> 6] |= uint64_t{1} << (bit & 63);
                  },
                  this};
}

bool PartParse::EndsAllLongest() const {
  const int32_t half = start + (end - start) / 2;
  TokenCursor at = Begin();
  while (!AtEnd(at) && at.position < half) list.Advance(at);
  const int64_t tokens = list.tokens - at.token;
  // Passes from 17.5 bytes a token on, doubled to stay in integers: 100 tokens over 1750 bytes
  // pass, over 1749 they do not. An empty parse gives false.
  return tokens > 0 && 2 * int64_t{end - at.position} >= (2 * kMaxMatch - 1) * tokens;
}

namespace {

template <int Level>
class LevelChunkEncoder final : public ChunkEncoder {
 public:
  explicit LevelChunkEncoder(int32_t end) : finder_(end) {}
  int32_t Encode(Window& window, const Progress& progress, TokenList& out, int32_t from,
                 int32_t stop) override {
    TokenRecorder recorder(out);
    const int32_t next = EncodeGreedy(window, progress, finder_, recorder, from, stop);
    recorder.Finish();
    return next;
  }
  void Restart() override { finder_.Restart(); }

 private:
  IndexedFinder<Level> finder_;
};

}  // namespace

std::unique_ptr<ChunkEncoder> ChunkEncoder::Make(int level, int32_t end) {
  return WithGreedyLevel(level, [end](auto n) -> std::unique_ptr<ChunkEncoder> {
    return std::make_unique<LevelChunkEncoder<decltype(n)::value>>(end);
  });
}

}  // namespace tovra::detail
