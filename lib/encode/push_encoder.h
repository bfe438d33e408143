// An encoder that the caller gives the data to a piece at a time, on the
// calling thread: each block's tokens are made as soon as the data they
// read has come, and handed to a sink, with the stream of a call given
// the whole input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "lib/core.h"
#include "lib/encode/token_writer.h"
#include "lib/encode/window.h"

namespace tovra::core {

class PushEncoder {
 public:
  // At options.level (or with options.strategy), reporting to
  // options.progress, in options.memory where it is set; on one thread.
  explicit PushEncoder(const EncodeOptions& options);
  ~PushEncoder();
  PushEncoder(const PushEncoder&) = delete;
  PushEncoder& operator=(const PushEncoder&) = delete;

  // A new stream, whose payload goes to `sink`. TOVRA_ERROR_MEMORY.
  tovra_status Start(detail::TokenSink& sink);
  // Takes bytes of the data, as many as the next block still needs
  // (none while it has them all): how many.
  size_t Take(const uint8_t* bytes, size_t size);
  // The next block's tokens, where the data they read has come;
  // *made tells whether it had. TOVRA_ERROR_TOO_LARGE for a stream past
  // the format's limit, TOVRA_ERROR_MEMORY.
  tovra_status Step(bool* made);
  // The rest of the stream, to the data's end; *payloadSize is the
  // payload's size. The next stream starts with Start.
  tovra_status Finish(int64_t* payloadSize);
  // Bytes of the data taken so far.
  int64_t Taken() const noexcept { return taken_; }

  // How a level makes its tokens (push_encoder.cpp).
  class Parser;

 private:
  // The window index of the block's end after `current_`.
  int32_t NextStop() const noexcept;
  tovra_status Ended(tovra_status status);

  EncodeOptions options_;
  EncoderMemory ownMemory_;  // where options.memory is not set
  detail::TokenSink* sink_ = nullptr;
  // (In place, so that a stream after the first allocates next to nothing.)
  std::optional<detail::Window> window_;
  std::optional<detail::TokenWriter> writer_;
  std::unique_ptr<Parser> parse_;
  // Data taken and not yet read by the window.
  std::vector<uint8_t> carry_;
  size_t carryAt_ = 0;
  int64_t taken_ = 0;
  int32_t current_ = 0;  // where the next token (or position) starts
};

}  // namespace tovra::core
