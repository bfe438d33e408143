// Parallel encoding against one thread: the same stream and the same
// progress calls, at every level and thread count, with chunks of the
// default size and with chunks so small that joins fall everywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "lib/core.h"
#include "lib/encode/joiner.h"
#include "lib/encode/streamed_input.h"
#include "lib/encode/token_writer.h"
#include "lib/encode/window.h"
#include "test_util.h"

namespace tovra::test {
namespace {

struct Encoded {
  Bytes stream;
  Calls calls;
};

void Take(void* context, const uint8_t* bytes, size_t size) {
  auto& out = *static_cast<Bytes*>(context);
  out.insert(out.end(), bytes, bytes + size);
}

Encoded OneThread(const Bytes& in, int level) {
  Encoded e;
  core::EncodeOptions options;
  options.level = level;
  options.progress = Progress{Record, &e.calls};
  detail::Window window(static_cast<int32_t>(in.size()), in.data());
  e.stream.resize(static_cast<size_t>(core::EncodeRoom(static_cast<int64_t>(in.size()))));
  int64_t size = 0;
  EXPECT_EQ(core::Encode(window, options, e.stream.data(), &size), TOVRA_OK);
  e.stream.resize(static_cast<size_t>(size));
  return e;
}

// How the encoder has the input: in memory, read where the workers ask
// (readAt), or read in order, once, by a size not known before (open: the
// end found as it is read, 1000 bytes a read). Chunk 0 for the encoder's
// own. `alone`: where the parses stay out of step, the calling thread goes
// on alone (as the encoder has it) rather than joining every chunk, which
// the joiner is then made to try.
enum class Read { Memory, At, Open };

Encoded Threads(const Bytes& in, int level, int threads, int32_t chunk, Read read, bool alone = true) {
  Encoded e;
  core::EncodeOptions options;
  options.level = level;
  options.threads = threads;
  options.jobSize = chunk;
  options.progress = Progress{Record, &e.calls};
  core::ParallelInput input;
  size_t at = 0;
  detail::StreamedInput open(
      [&](uint8_t* to, int64_t count) {
        const size_t n = std::min({static_cast<size_t>(count), size_t{1000}, in.size() - at});
        if (n != 0) std::memcpy(to, in.data() + at, n);
        at += n;
        return static_cast<int64_t>(n);
      },
      core::kLargestInput, true);
  auto size = static_cast<int32_t>(in.size());
  if (read == Read::At) {
    input.readAt = [&in](uint8_t* to, int64_t offset, int32_t count) {
      ASSERT_LE(static_cast<size_t>(offset + count), in.size());
      std::memcpy(to, in.data() + offset, static_cast<size_t>(count));
    };
  } else if (read == Read::Open) {
    input.readAt = [&](uint8_t* to, int64_t offset, int32_t count) { open.ReadAt(to, offset, count); };
    input.doneBefore = [&](int64_t offset) { open.DoneBefore(offset); };
    // As a source read no further than asked would tell it (this one reads
    // on by blocks): the end is told only once it is asked past.
    input.reach = [&](int64_t offset) {
      const core::Reached reached = open.Reach(offset);
      return reached.read > offset ? core::Reached{offset, false} : reached;
    };
    size = static_cast<int32_t>(core::kLargestInput);
  } else {
    input.data = in.data();
  }
  e.stream.assign(4, 0);
  detail::TokenSink sink{Take, &e.stream};
  int64_t payload = 0;
  int32_t told = -1;
  if (alone) {
    EXPECT_EQ(core::EncodeParallel(size, input, options, sink, &payload, &told), TOVRA_OK);
  } else {
    detail::InputWindows windows(size, input);
    detail::Joiner joiner(size, windows, options, chunk, threads, sink, 0);
    joiner.Run();
    payload = sink.taken;
    told = joiner.Size();
    e.calls.emplace_back(told, told);  // the encoder's final call
  }
  EXPECT_EQ(told, static_cast<int32_t>(in.size()));
  if (read == Read::Open) {
    // The progress calls count against the input read so far until the
    // last: those are made the one-thread calls' totals, once checked.
    int32_t last = 0;
    for (auto& [position, total] : e.calls) {
      EXPECT_LE(position, total);
      EXPECT_LE(total, static_cast<int32_t>(in.size()));
      EXPECT_GE(total, last);
      last = total;
      total = static_cast<int32_t>(in.size());
    }
  }
  for (int i = 0; i < 4; ++i) e.stream[static_cast<size_t>(i)] = static_cast<uint8_t>(payload >> (8 * i));
  return e;
}

std::string Describe(Shape shape, int level, int threads, int32_t chunk) {
  return std::string(ShapeName(shape)) + " level " + std::to_string(level) + ", " + std::to_string(threads) +
         " threads, chunk " + std::to_string(chunk);
}

// Every shape, at every level and the thread counts of small and large
// machines, with the default chunks (the input spans several).
TEST(Parallel, SameStreamAtEveryThreadCount) {
#if defined(TOVRA_SANITIZED)
  const size_t size = 3 << 20;  // still several chunks at every count
#else
  const size_t size = 5 << 20;
#endif
  uint32_t seed = 7;
  for (Shape shape : kShapes) {
    const Bytes in = Generate(shape, size, seed++);
    for (int level = 1; level <= 3; ++level) {
      const Encoded one = OneThread(in, level);
      for (int threads : {1, 2, 3, 7, 16})
        ExpectSame(one,
                   Threads(in, level, threads, 0,
                           threads >= 7  ? Read::Open
                           : threads % 2 ? Read::At
                                         : Read::Memory),
                   Describe(shape, level, threads, 0));
    }
  }
}

// Chunks of a few hundred bytes: joins inside runs, in periodic data and
// long-period repeats where the parses from two chunk starts never fall in
// step, at odd sizes and near the end of the input.
TEST(Parallel, TinyChunksJoinEverywhere) {
  uint32_t seed = 70;
  const struct {
    size_t size;
    int32_t chunk;
  } cases[] = {{1000, 19}, {1000, 300}, {70001, 300}, {70001, 4099}};
  for (Shape shape : kShapes) {
    for (const auto& c : cases) {
      const Bytes in = Generate(shape, c.size, seed++);
      for (int level = 1; level <= 3; ++level) {
        const Encoded one = OneThread(in, level);
        for (int threads : {2, 3, 7})
          ExpectSame(one,
                     Threads(in, level, threads, c.chunk,
                             threads == 7   ? Read::At
                             : threads == 3 ? Read::Open
                                            : Read::Memory,
                             false),
                     Describe(shape, level, threads, c.chunk));
      }
    }
  }
}

// Data whose character changes from chunk to chunk: runs that start and
// end inside chunks, text between them, a long-period block.
TEST(Parallel, JoinsAcrossChangingData) {
  Bytes in;
  uint32_t seed = 900;
  for (Shape shape : {Shape::Text, Shape::Zeros, Shape::LongPeriod, Shape::Run, Shape::Random,
                      Shape::Periodic17, Shape::Text, Shape::Zeros}) {
    const Bytes part = Generate(shape, 3000 + (seed % 7) * 1111, seed);
    ++seed;
    in.insert(in.end(), part.begin(), part.end());
  }
  for (int level = 1; level <= 3; ++level) {
    const Encoded one = OneThread(in, level);
    for (int32_t chunk : {257, 1024, 5000})
      for (bool alone : {false, true})
        for (Read read : {Read::Memory, Read::Open})
          ExpectSame(one, Threads(in, level, 3, chunk, read, alone),
                     Describe(Shape::Text, level, 3, chunk) + (alone ? ", alone where out of step" : "") +
                         (read == Read::Open ? ", size not known" : ""));
  }
}

// With the default chunks, data that goes from runs to text and back: the
// calling thread parses the runs and the periodic blocks alone, from
// the start too, and gives the rest back to the workers.
TEST(Parallel, RunsAndTextInTurnAtTheDefaultChunks) {
  Bytes in;
  uint32_t seed = 950;
  for (Shape shape : {Shape::Zeros, Shape::Text, Shape::LongPeriod, Shape::Binary, Shape::Run,
                      Shape::Periodic17, Shape::Text}) {
    const Bytes part = Generate(shape, (3u << 20) / 2 + seed % 5 * 777, seed);
    ++seed;
    in.insert(in.end(), part.begin(), part.end());
  }
  for (int level = 1; level <= 3; ++level) {
    const Encoded one = OneThread(in, level);
    for (int threads : {2, 5})
      ExpectSame(one, Threads(in, level, threads, 0, threads == 5 ? Read::At : Read::Open),
                 Describe(Shape::Zeros, level, threads, 0));
  }
}

// Level 0 and tiny inputs take the one-thread path, with the same results.
TEST(Parallel, SmallInputsAndLevelZero) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{17}, size_t{4096}}) {
    const Bytes in = Generate(Shape::Text, size, 3);
    for (int level = 0; level <= 3; ++level)
      ExpectSame(OneThread(in, level), Threads(in, level, 4, 0, Read::Memory),
                 Describe(Shape::Text, level, 4, 0));
  }
  const Bytes in = Generate(Shape::Text, 100000, 4);
  ExpectSame(OneThread(in, 0), Threads(in, 0, 4, 300, Read::At), Describe(Shape::Text, 0, 4, 300));
}

// An input of a size not known before, whose end falls anywhere: in the
// first chunk, in a chunk's overlap (by 250 bytes) and within a token of
// where one stops, right at a chunk's end, in the span the calling thread
// parses alone; of each shape.
TEST(Parallel, EndOfAnInputOfUnknownSizeFoundAnywhere) {
  constexpr int32_t kChunk = 1000;
  uint32_t seed = 600;
  for (Shape shape : {Shape::Text, Shape::Zeros, Shape::Periodic17, Shape::Random}) {
    const Bytes whole = Generate(shape, 5 * kChunk + 600, seed++);
    for (size_t size : {size_t{0}, size_t{1}, size_t{17}, size_t{999}, size_t{1000}, size_t{1001},
                        size_t{1200}, size_t{1250}, size_t{1260}, size_t{2255}, size_t{2990}, size_t{3000},
                        size_t{3017}, size_t{3266}, size_t{4256}, whole.size()}) {
      const Bytes in(whole.begin(), whole.begin() + static_cast<long>(size));
      for (int level = 1; level <= 3; ++level) {
        const Encoded one = OneThread(in, level);
        for (bool alone : {false, true})
          ExpectSame(one, Threads(in, level, 3, kChunk, Read::Open, alone),
                     Describe(shape, level, 3, kChunk) + ", " + std::to_string(size) + " bytes");
      }
    }
  }
}

// A source that fails in a worker fails the call, with the exception it
// raised, and no thread is left behind.
TEST(Parallel, FailingSourcePassesThrough) {
  const Bytes in = Generate(Shape::Text, 3 << 20, 5);
  core::EncodeOptions options;
  options.threads = 4;
  core::ParallelInput input;
  input.readAt = [&in](uint8_t* to, int64_t offset, int32_t count) {
    if (offset + count > 2 << 20) throw std::runtime_error("read failed");
    std::memcpy(to, in.data() + offset, static_cast<size_t>(count));
  };
  Bytes out;
  detail::TokenSink sink{Take, &out};
  int64_t payload = 0;
  EXPECT_THROW(core::EncodeParallel(static_cast<int32_t>(in.size()), input, options, sink, &payload),
               std::runtime_error);
}

}  // namespace
}  // namespace tovra::test
