// Deterministic inputs of many shapes, for tests and the benchmark.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace tovra::test {

using Bytes = std::vector<uint8_t>;

// Deterministic inputs of the shapes that stress a match search.
enum class Shape {
  Text,
  Binary,
  Random,
  Zeros,
  Run,
  Alphabet2,
  Alphabet4,
  Periodic17,
  Repeat17,
  Xml,
  LongPeriod
};

// Each shape gives exactly size bytes, and none for size 0. The draws are reduced with % and
// shifts, not with the standard distributions, whose results may differ between libraries. As size
// only decides where the output stops, a smaller size gives a prefix of what a larger one gives
// for the same seed.
inline Bytes Generate(Shape shape, size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(size);
  switch (shape) {
    case Shape::Text: {
      // Source-like lines: indentation, a skewed vocabulary, punctuation.
      static const char* words[] = {"the",
                                    "match",
                                    "window",
                                    "length",
                                    "distance",
                                    "int",
                                    "return",
                                    "if",
                                    "for",
                                    "const",
                                    "auto",
                                    "size_t",
                                    "buffer",
                                    "stream",
                                    "position",
                                    "value",
                                    "count",
                                    "i",
                                    "n",
                                    "p",
                                    "data",
                                    "result",
                                    "std::vector<uint8_t>",
                                    "static_cast<int32_t>",
                                    "nullptr"};
      static const char* glue[] = {" ", " = ", ", ", "(", ") ", "; ", " + ", "->", ".", " < ", "[", "] "};
      int depth = 0;
      while (out.size() < size) {
        std::string line(static_cast<size_t>(depth) * 2, ' ');
        const int items = 2 + static_cast<int>(rng() % 7);
        for (int k = 0; k < items; ++k) {
          const uint32_t r = rng();
          // With x = r % 25, x * x / 25 is 0 for x from 0 to 4, 1 for 5 to 7 and 23 for 24, so the
          // index stays inside the 25 words.
          line += words[(r % 25) * (r % 25) / 25];  // skewed towards the first words
          line += glue[(r >> 8) % 12];
        }
        // The depth stays between 0 and 6, so the next line's indentation is at most 12 spaces.
        // The second draw happens only when the first test fails, so reordering these conditions
        // changes the text that follows.
        if (rng() % 5 == 0 && depth < 6)
          line += "{", ++depth;
        else if (rng() % 4 == 0 && depth > 0)
          line += "}", --depth;
        else
          line += ";";
        line += "\n";
        for (char c : line)
          if (out.size() < size) out.push_back(static_cast<uint8_t>(c));
      }
      break;
    }
    case Shape::Xml:
      while (out.size() < size) {
        std::string e = "<item id=\"" + std::to_string(rng() % 1000) + "\" kind=\"" +
                        (rng() % 2 ? "leaf" : "node") + "\">" + std::to_string(rng() % 97) + "</item>\n";
        for (char c : e)
          if (out.size() < size) out.push_back(static_cast<uint8_t>(c));
      }
      break;
    case Shape::Binary:  // structured records with small fields and noise
      while (out.size() < size) {
        // One draw fills the three varying bytes from separate bits: 0 to 2, 8 to 15 and 16 to 23.
        // The other five are constant and recur every 8 bytes.
        uint32_t r = rng();
        const uint8_t rec[] = {0x48,
                               0x8B,
                               static_cast<uint8_t>(r & 7),
                               0,
                               0,
                               static_cast<uint8_t>(r >> 8),
                               0xE8,
                               static_cast<uint8_t>(r >> 16)};
        for (uint8_t b : rec)
          if (out.size() < size) out.push_back(b);
      }
      break;
    case Shape::Random:
      while (out.size() < size) out.push_back(static_cast<uint8_t>(rng()));
      break;
    case Shape::Zeros:
      out.assign(size, 0);
      break;
    case Shape::Run:
      out.assign(size, 0x61);
      // The run proper starts at the second byte. The test keeps out[0] from being touched when
      // the vector is empty.
      if (size) out[0] = 0x62;
      break;
    case Shape::Alphabet2:
      while (out.size() < size) out.push_back(static_cast<uint8_t>('a' + rng() % 2));
      break;
    case Shape::Alphabet4:
      while (out.size() < size) out.push_back(static_cast<uint8_t>('a' + rng() % 4));
      break;
    case Shape::Periodic17: {
      // The period is 16 to 20 bytes, drawn once for the call.
      const size_t period = 16 + rng() % 5;
      Bytes unit;
      for (size_t i = 0; i < period; ++i) unit.push_back(static_cast<uint8_t>(rng()));
      for (size_t i = 0; i < size; ++i) {
        out.push_back(unit[i % period]);
        // The flip changes the output byte and not the unit, so the next period has the old value
        // again.
        if (rng() % 997 == 0) out.back() ^= 1;
      }
      break;
    }
    case Shape::Repeat17:  // blocks of exactly 17 bytes seen before, then noise
      while (out.size() < size) {
        // Up to 64 bytes only noise is added and no draw is spent on the choice; after that about
        // two draws in three copy a block.
        if (out.size() > 64 && rng() % 3) {
          size_t from = out.size() - 17 - rng() % (out.size() < 4000 ? out.size() - 17 : 4000);
          for (size_t k = 0; k < 17 && out.size() < size; ++k) out.push_back(out[from + k]);
        }
        // Noise follows a block too, so a copied match usually ends after its 17 bytes.
        if (out.size() < size) out.push_back(static_cast<uint8_t>(rng()));
      }
      break;
    case Shape::LongPeriod: {  // a random unit of up to 3000 bytes, repeated, rarely changed
      const size_t period = 1000 + rng() % 2000;
      Bytes unit;
      for (size_t i = 0; i < period; ++i) unit.push_back(static_cast<uint8_t>(rng()));
      for (size_t i = 0; i < size; ++i) {
        out.push_back(unit[i % period]);
        if (rng() % 65521 == 0) out.back() ^= 1;
      }
      break;
    }
  }
  return out;
}

// A value that matches no enumerator falls out of the switch and gives "?". A new shape needs a
// case here and in Generate, where a missing one yields an empty result.
inline const char* ShapeName(Shape s) {
  switch (s) {
    case Shape::Text:
      return "text";
    case Shape::Binary:
      return "binary";
    case Shape::Random:
      return "random";
    case Shape::Zeros:
      return "zeros";
    case Shape::Run:
      return "run";
    case Shape::Alphabet2:
      return "alphabet2";
    case Shape::Alphabet4:
      return "alphabet4";
    case Shape::Periodic17:
      return "periodic";
    case Shape::Repeat17:
      return "repeat17";
    case Shape::Xml:
      return "xml";
    case Shape::LongPeriod:
      return "long-period";
  }
  return "?";
}

// This list is kept by hand: a shape left out of it is skipped by the loops over it. Some of those
// loops raise the seed by one per entry, so a shape inserted in the middle changes the data of the
// ones after it.
inline const Shape kShapes[] = {Shape::Text,     Shape::Binary,    Shape::Random,    Shape::Zeros,
                                Shape::Run,      Shape::Alphabet2, Shape::Alphabet4, Shape::Periodic17,
                                Shape::Repeat17, Shape::Xml,       Shape::LongPeriod};

}  // namespace tovra::test
