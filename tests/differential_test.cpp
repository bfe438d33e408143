// The indexed finder against the reference scan: the same stream, byte for
// byte, at every level, for inputs of every shape and the sizes where the
// window, the zero bytes around the input and the 16-bit ring arithmetic
// have their edges.
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "lib/encode/token_loop.h"
#include "test_util.h"

namespace tovra::test {
namespace {

void ExpectSameStream(const Bytes& in, const std::string& what) {
  for (const NamedStrategy& level : kStrategies) {
    const Bytes fast = CompressBytes(in, level.strategy, true);
    const Bytes reference = CompressBytes(in, level.strategy, false);
    ASSERT_EQ(fast.size(), reference.size()) << level.name << " " << what;
    if (fast != reference) {
      size_t i = 0;
      while (fast[i] == reference[i]) ++i;
      FAIL() << level.name << " " << what << ": first difference at byte " << i;
    }
  }
}

TEST(Differential, EveryShapeAtTheEdgeSizes) {
  // The longest match and the window's size, and where an input in memory
  // stops being copied whole (its first piece and the span held after it).
  constexpr size_t m = kMaxMatch, window = kWindowSize;
  constexpr size_t before = detail::kHeldBefore, after = detail::kHeldAfter;
  const size_t sizes[] = {0,
                          1,
                          2,
                          3,
                          4,
                          m - 1,
                          m,
                          m + 1,
                          m + 2,
                          window - 1,
                          window,
                          window + 1,
                          before,
                          before + after,
                          before + after + 1,
                          2 * window - 2,
                          2 * window};
  uint32_t seed = 100;
  for (Shape shape : kShapes)
    for (size_t size : sizes)
      ExpectSameStream(Generate(shape, size, seed++),
                       std::string(ShapeName(shape)) + " " + std::to_string(size));
}

TEST(Differential, SizesAroundTheRingWrap) {
  for (size_t size : {65535u, 65536u, 65537u})
    for (Shape shape : {Shape::Text, Shape::Alphabet2, Shape::Repeat17, Shape::Periodic17})
      ExpectSameStream(Generate(shape, size, static_cast<uint32_t>(size)),
                       std::string(ShapeName(shape)) + " " + std::to_string(size));
}

// An input in memory is searched in pieces whose ends depend on the end
// of the input and of the first block (32 KiB): sizes at which they
// meet, on shapes whose runs go on across a piece's end.
TEST(Differential, SizesWhereThePiecesOfABlockMeet) {
  constexpr size_t block = detail::kBlock, after = detail::kHeldAfter;
  for (size_t size : {block - 1, block + after - 1, block + after, block + after + 1})
    for (Shape shape : {Shape::Text, Shape::Zeros, Shape::Run, Shape::Periodic17})
      ExpectSameStream(Generate(shape, size, static_cast<uint32_t>(size)),
                       std::string(ShapeName(shape)) + " " + std::to_string(size));
}

TEST(Differential, ZeroBytesAtTheStartAndTheEnd) {
  constexpr size_t m = kMaxMatch, prefix = detail::kZeroPrefix;
  for (size_t zeros : {size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{5}, m - 1, m, m + 1, size_t{30},
                       prefix - 1, prefix, prefix + 5}) {
    const Bytes text = Generate(Shape::Text, 500, static_cast<uint32_t>(zeros));
    ExpectSameStream(Cat({Repeat(0, zeros), text}), "leading " + std::to_string(zeros));
    ExpectSameStream(Cat({text, Repeat(0, zeros)}), "trailing " + std::to_string(zeros));
    // Zeros, a byte, zeros: matches against the zero prefix of every length.
    ExpectSameStream(Cat({Repeat(0, zeros), Hex("01"), Repeat(0, zeros), Hex("01 00 00 02")}),
                     "zero runs " + std::to_string(zeros));
  }
}

TEST(Differential, InputsThatOpenWithALongRunOfZeros) {
  // Zero bytes match the zero bytes in front of the input at distance 2,
  // so the index is set up only where the first other byte comes: here
  // one, two or more 32 KiB blocks in, then small-alphabet data (which
  // brings in the middle chain at the next block) and text that repeats
  // the run's last bytes and what came after it.
  for (size_t zeros : {size_t{kWindowSize}, size_t{detail::kBlock}, size_t{40000}, size_t{70000}}) {
    const Bytes a4 = Generate(Shape::Alphabet4, 40000, static_cast<uint32_t>(zeros));
    const Bytes text = Generate(Shape::Text, 3000, 3);
    const Bytes in =
        Cat({Repeat(0, zeros), a4, text, Repeat(0, 30), Bytes(a4.begin(), a4.begin() + 500), text});
    ExpectSameStream(in, "zeros " + std::to_string(zeros));
  }
}

TEST(Differential, AFewBytesThenARunThenData) {
  // Before the chains are first needed, a search with few candidates
  // scores them one by one, and a run at distance 2 is taken up without
  // a search. The data after the run then sets up the chains over the
  // window: with the opening bytes still in it or gone, and with them
  // and the run's bytes repeated.
  const Bytes text = Generate(Shape::Text, 2000, 11);
  for (size_t opening : {1u, 2u, 3u, 5u, 20u, 33u, 40u}) {
    const Bytes head(text.begin(), text.begin() + static_cast<long>(opening));
    for (size_t run : {20u, 100u, 4000u, 4100u, 40000u}) {
      const Bytes in =
          Cat({head, Repeat('e', run), head, Repeat('e', 30), text, Repeat('e', 40), head, Hex("00")});
      ExpectSameStream(in, std::to_string(opening) + " then a run of " + std::to_string(run));
    }
  }
}

TEST(Differential, MatchesThatRunPastTheEnd) {
  // The input ends inside a repeat: the last lookahead agrees with earlier
  // bytes on into the zero bytes after the input.
  for (size_t tail = 1; tail <= 20; ++tail) {
    Bytes in = Generate(Shape::Text, 200, static_cast<uint32_t>(tail));
    Bytes unit = Cat({Ascii("abcdefghijklmnopqrstu"), Repeat(0, 25)});
    in.insert(in.end(), unit.begin(), unit.end());
    in.insert(in.end(), unit.begin(), unit.begin() + static_cast<long>(tail));
    ExpectSameStream(in, "tail " + std::to_string(tail));
  }
}

TEST(Differential, ShortRandomInputsOverSmallAlphabets) {
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    const size_t size = rng() % 300;
    const unsigned alphabet = 1 + rng() % 4;
    Bytes in;
    for (size_t k = 0; k < size; ++k) in.push_back(static_cast<uint8_t>(rng() % alphabet));
    ExpectSameStream(in, "case " + std::to_string(i));
  }
}

TEST(Differential, BlocksThatRepeatAtAShortDistance) {
  // While tokens repeat at one short distance the search tries that distance
  // first and leaves the positions it makes redundant out of the index. So:
  // periods on either side of the limits that matter there (19 and 32),
  // units of random bytes and units that but for their last byte repeat 4
  // bytes or one (so that a nearer distance can agree too), runs of every
  // length broken by a changed byte, and then copies of
  // the bytes around each run's start and break, which only the positions
  // at the edges of what was left out can match in full.
  std::mt19937 rng(11);
  for (size_t period : {2u, 3u, 5u, 16u, 17u, 18u, 19u, 20u, 21u, 31u, 32u, 33u}) {
    for (int kind = 0; kind < 3; ++kind) {
      Bytes in = Generate(Shape::Text, 200, static_cast<uint32_t>(period));
      std::vector<size_t> starts, breaks;
      for (int run = 0; run < 30; ++run) {
        Bytes unit;
        for (size_t i = 0; i < period; ++i)
          unit.push_back(static_cast<uint8_t>(kind == 0 || i + 1 == period ? rng()
                                              : kind == 1                  ? 'a' + i % 4
                                                                           : 'a'));
        for (int i = 0; i < 3; ++i) in.push_back(static_cast<uint8_t>(rng()));
        starts.push_back(in.size());
        // Half the runs break where a token starts: the tokens of a run
        // begin one unit in, 18 bytes apart.
        const size_t length = period + 18 * (1 + rng() % 16) + (run % 2 ? rng() % 18 : 0);
        for (size_t i = 0; i < length; ++i) in.push_back(unit[i % period]);
        breaks.push_back(in.size());
        in.push_back(static_cast<uint8_t>(unit[length % period] ^ 0x40));
      }
      // Each copy follows a fresh byte, so that a token starts with it.
      const auto copy = [&in, &rng](size_t from, size_t to) {
        in.push_back(static_cast<uint8_t>(rng()));
        AppendCopy(in, from, to);
      };
      for (size_t k = 0; k < starts.size(); ++k) {
        copy(starts[k] - 1 - rng() % 2, starts[k] + 18);
        // The 18 bytes that end d bytes before the break recur nowhere later
        // in the run: only the position they start at matches them in full.
        for (size_t j = 0; j < 3; ++j) copy(breaks[k] - period - 17 - j, breaks[k] + 1);
        copy(breaks[k] - 17 - rng() % 24, breaks[k] + 1 + rng() % 3);
      }
      ExpectSameStream(in, "period " + std::to_string(period) + " kind " + std::to_string(kind));
    }
  }
}

TEST(Differential, DataThatTurnsTheMiddleRungOnAndOff) {
  // The indexed finder keeps a third chain only where it pays, deciding
  // every 32 KiB: small-alphabet data turns it on, text (after a probe)
  // off, and the second small-alphabet part on again. Each state must give
  // the same stream, and so must every switch between them.
  const Bytes in = Cat({Generate(Shape::Alphabet4, 64 << 10, 1), Generate(Shape::Text, 640 << 10, 2),
                        Generate(Shape::Binary, 64 << 10, 3), Generate(Shape::Alphabet4, 96 << 10, 4)});
  ExpectSameStream(in, "mixed");
}

TEST(Differential, RepeatsFromFarBackAllAlongALongInput) {
  // Every match lies close to a whole window back, all through an input
  // long enough that the encoder's buffer slides along it: each search
  // reads bytes from the far end of the window, also just after a slide.
  const Bytes unit = Generate(Shape::Text, 4000, 5);
  Bytes in;
  std::mt19937 rng(3);
  while (in.size() < 600000) {
    in.insert(in.end(), unit.begin(), unit.end());
    in[in.size() - 1 - rng() % 4000] ^= 0x20;
  }
  ExpectSameStream(in, "period 4000");
}

TEST(Differential, RunsThatBreakAnywhere) {
  // A run is checked many bytes at a time, first in short steps and then,
  // once it lasts, in long ones, and far in against the bytes a multiple
  // of 64 back (for units of 19 and 31 bytes, 1216 and 1984). Runs of 1-,
  // 2-, 19- and 31-byte units whose lengths lie around where the steps
  // change, each broken by one other byte and followed by other data:
  // wherever in a step the run breaks, the tokens must be those of the
  // reference.
  for (size_t period : {1u, 2u, 19u, 31u}) {
    const Bytes unit = Generate(Shape::Random, period, static_cast<uint32_t>(period + 40));
    Bytes in = Generate(Shape::Text, 100, 1);
    for (size_t around : {256u, 1280u, 2048u, 4352u, 8448u}) {
      for (size_t length = around - 20; length <= around + 20; length += 3) {
        for (size_t i = 0; i < length; ++i) in.push_back(unit[i % period]);
        in.push_back(static_cast<uint8_t>(unit[length % period] ^ 1));
        const Bytes more = Generate(Shape::Text, 30, static_cast<uint32_t>(length));
        in.insert(in.end(), more.begin(), more.end());
      }
    }
    ExpectSameStream(in, "period " + std::to_string(period));
  }
}

TEST(Differential, RunsThatBreakAtTheLastByteLookedAt) {
  // A run is followed only up to the last byte a token that starts before
  // the end of the block, or of the input, can cover: runs whose other
  // byte falls on each of the 18 bytes there, in the first block and at
  // the input's end (two bytes from it, so that a token may end on it).
  for (size_t period : {1u, 2u, 19u}) {
    const Bytes unit = Generate(Shape::Random, period, static_cast<uint32_t>(period + 60));
    const Bytes text = Generate(Shape::Text, 40, 2);
    for (size_t at : {32768u + 8u, 6000u}) {
      for (size_t j = 0; j < 19; ++j) {
        const size_t length = at + j - text.size();
        Bytes in = text;
        for (size_t i = 0; i < length; ++i) in.push_back(unit[i % period]);
        in.push_back(static_cast<uint8_t>(unit[length % period] ^ 1));
        if (at == 6000) {
          in.push_back(static_cast<uint8_t>(unit[(length + 1) % period]));
        } else {
          for (size_t i = 0; i < 200; ++i) in.push_back(unit[(length + 1 + i) % period]);
        }
        ExpectSameStream(in, "period " + std::to_string(period) + " break at " + std::to_string(at + j));
      }
    }
  }
}

TEST(Differential, LookaheadsThatOpenWithARun) {
  // A lookahead that opens with 3 or more equal bytes is searched through
  // the key that ends where they do (the long key from 8 on). Pieces of 1
  // to 20 equal bytes, of a few values, each followed by a few bytes from a
  // small set: the best candidate agrees in fewer bytes than the run, as
  // many, or a few more, and at every distance.
  std::mt19937 rng(21);
  const uint8_t runBytes[] = {' ', 0, 0xFF, 'a'};
  const uint8_t after[] = {'a', 'b', 'c', 0, 1, '\n'};
  for (int part = 0; part < 3; ++part) {
    Bytes in;
    while (in.size() < 60000) {
      const uint8_t b = runBytes[rng() % (part == 0 ? 1 : 4)];
      for (size_t k = 1 + (rng() % 4 ? rng() % 9 : rng() % 20); k > 0; --k) in.push_back(b);
      for (size_t k = rng() % 7; k > 0; --k) in.push_back(after[rng() % (part == 2 ? 6 : 3)]);
    }
    ExpectSameStream(in, "part " + std::to_string(part));
  }
}

TEST(Differential, RunOpeningsNextToWhatARunLeftOut) {
  // A lookahead of r equal bytes b and then x is searched through the key
  // that ends with x, r + 1 - 3 (level 3: 4) bytes in. After a run at a
  // short distance d, the positions whose 18 bytes recur d later are left
  // out of the chains. Here a candidate c, the only one that agrees in
  // more than r bytes, starts k bytes before such a run (k b's, then the
  // run of units that open with r - k b's and x): its key lies in the
  // run's first unit, just before what the run leaves out, and c itself
  // recurs nowhere. Later lookaheads agree with c in r + 1 or r + 2 bytes.
  std::mt19937 rng(5);
  for (size_t r = 3; r <= 6; ++r) {
    for (size_t k = 1; k <= r - 2; ++k) {
      for (size_t d : {8u, 13u, 20u, 32u}) {
        const uint8_t b = k % 2 ? ' ' : 0;
        Bytes unit(r - k, b);
        while (unit.size() < d) unit.push_back(static_cast<uint8_t>('A' + rng() % 26));
        Bytes in = Generate(Shape::Text, 300 + rng() % 18, static_cast<uint32_t>(d + k));
        in.push_back('#');
        const size_t c = in.size();
        for (size_t i = 0; i < k; ++i) in.push_back(b);
        for (int n = 0; n < 8; ++n) in.insert(in.end(), unit.begin(), unit.end());
        in.push_back('#');
        const Bytes text = Generate(Shape::Text, 200, static_cast<uint32_t>(r));
        in.insert(in.end(), text.begin(), text.end());
        for (size_t agree = r + 1; agree <= r + 2; ++agree) {
          for (int copy = 0; copy < 3; ++copy) {
            in.push_back(static_cast<uint8_t>('0' + rng() % 10));
            AppendCopy(in, c, c + agree);
            in.push_back('~');
          }
        }
        ExpectSameStream(in,
                         "r " + std::to_string(r) + " k " + std::to_string(k) + " d " + std::to_string(d));
      }
    }
  }
}

TEST(Differential, CandidatesJustBeforeWhatARunLeftOut) {
  // A walk that has found a candidate agreeing in b bytes may go on in the
  // chain of the key that starts b + 1 - key bytes into the lookahead,
  // where every better candidate c stands as c plus that offset. Here c is
  // the m bytes at the input's start, just before a run at distance d that
  // is taken before the chains are first needed, so that they leave out
  // the run's positions, that offset among them. The run ends where one
  // of its tokens does, so that few of its last positions share a key.
  // Two nearer decoys agree in b bytes, c in more: in the long rung (b of
  // 10 to 12, c 15) and in the short one (b of 4 to 6, c one more).
  std::mt19937 rng(9);
  for (size_t d : {18u, 20u, 24u, 28u})
    for (size_t m = 1; m <= 4; ++m)
      for (const auto& [decoy, agree] :
           {std::pair{10u, 15u}, {11u, 15u}, {12u, 15u}, {4u, 5u}, {5u, 6u}, {6u, 7u}}) {
        Bytes in;
        for (size_t k = 0; k < m; ++k) in.push_back(static_cast<uint8_t>('Q' + k));
        Bytes unit;
        while (unit.size() < d) unit.push_back(static_cast<uint8_t>('a' + rng() % 26));
        for (size_t k = 0; k < d + 18 * 6; ++k) in.push_back(unit[k % d]);
        in.push_back('#');
        const Bytes text = Generate(Shape::Text, 400, static_cast<uint32_t>(d + m));
        in.insert(in.end(), text.begin(), text.end());
        const auto copyOfStart = [&](char before, size_t n, char after) {
          in.push_back(static_cast<uint8_t>(before));
          AppendCopy(in, 0, n);
          in.push_back(static_cast<uint8_t>(after));
        };
        copyOfStart('1', decoy, '!');
        copyOfStart('2', decoy, '!');
        copyOfStart('3', agree, '~');
        in.insert(in.end(), text.begin(), text.begin() + 40);
        ExpectSameStream(
            in, "d " + std::to_string(d) + " m " + std::to_string(m) + " decoy " + std::to_string(decoy));
      }
}

TEST(Differential, ShortInputsThatOnceSlippedPastTheOtherCases) {
  // Each made a changed search give another stream while every case above
  // still passed: runs of zero bytes broken by single other bytes or short
  // words, runs of two byte values one after the other, and a run of one
  // byte that ends a few bytes before the input does.
  const char* cases[] = {
      "00000000000000000000000000000000000001000000000000000000000000000000000100000000",
      "0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a63d5d5",
      "0303000000000000000000000000000000000000000000000000000000000000000000000303030303"
      "0303030303030303030303030303030303030303030300000000000000000000000000",
      "0900000000000000000000000000000000000062636162630000000000000000000900000000000000"
      "00000000000000000000000000000000000000000000000000000000000000000000",
      "2400000000000000000000000000000024000000000000000000000000000000002400000000000000"
      "00000000000000240000",
      "0000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "00ff000000000000000000000000",
  };
  for (const char* hex : cases) ExpectSameStream(Hex(hex), hex);
}

TEST(Differential, LongRunsAndTheirProgressCalls) {
  // A run that goes on for many tokens is written many tokens at a time:
  // the stream and the progress calls (at tokens that start on a multiple
  // of 1024) must be those of the tokens one by one, across the 32 KiB
  // blocks of the search, whether the run ends at the input's last byte,
  // at any of the 18 bytes before it, or before other data. Units of 1, 2,
  // 17, 19 and 20 random bytes: the distances at which a run is taken up
  // at once at one level or another, and some at which a token also looks
  // at the nearer distances. Then a unit of 21 bytes that repeats 4 but
  // for its last byte, and one of 32 that ends in 21 bytes repeating 2: at
  // some tokens of the run a nearer distance agrees in 18 bytes (in the
  // second, only distance 2, at one token of each parity).
  for (size_t period : {1u, 2u, 17u, 19u, 20u, 21u, 32u}) {
    Bytes unit = Generate(Shape::Random, period, static_cast<uint32_t>(period));
    if (period == 21)
      for (size_t i = 0; i + 1 < period; ++i) unit[i] = static_cast<uint8_t>('a' + i % 4);
    if (period == 32)
      for (size_t i = 11; i < period; ++i) unit[i] = static_cast<uint8_t>('a' + i % 2);
    for (size_t tail = 0; tail < 19; ++tail) {
      const bool zeros = tail % 3 == 0 && period == 1;
      Bytes in = Generate(Shape::Text, 40 + tail, static_cast<uint32_t>(tail));
      const size_t length = 70000 + tail * 1000 + tail;
      for (size_t i = 0; i < length; ++i) in.push_back(zeros ? 0 : unit[i % period]);
      if (tail == 18) {
        in.push_back(static_cast<uint8_t>(unit[0] ^ 1));
        const Bytes more = Generate(Shape::Text, 300, 7);
        in.insert(in.end(), more.begin(), more.end());
      }
      const std::string what = "period " + std::to_string(period) + " tail " + std::to_string(tail);
      ExpectSameStream(in, what);
      for (const NamedStrategy& level : kStrategies)
        EXPECT_EQ(EncodeProgress(in, level.strategy, true), EncodeProgress(in, level.strategy, false))
            << level.name << " " << what;
    }
  }
}

}  // namespace
}  // namespace tovra::test
