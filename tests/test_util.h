#pragma once

#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/tovra.h"

namespace tovra::test {

using Bytes = std::vector<uint8_t>;

// Test names from a case's `what`.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  std::string n = info.param.what;
  for (char& ch : n)
    if (!(std::isalnum(static_cast<unsigned char>(ch)))) ch = '_';
  return n;
}

// "07 00 00 00 · 17 · 41": hex bytes; blanks and '·' separate.
inline Bytes Hex(const std::string& text) {
  Bytes out;
  int nibbles = 0;
  unsigned value = 0;
  for (unsigned char c : text) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    if (v < 0) continue;
    value = value * 16 + static_cast<unsigned>(v);
    if (++nibbles == 2) {
      out.push_back(static_cast<uint8_t>(value));
      nibbles = 0;
      value = 0;
    }
  }
  return out;
}

inline Bytes Repeat(uint8_t byte, size_t count) { return Bytes(count, byte); }

inline Bytes Ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline std::string ToHex(const Bytes& b) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i) s += ' ';
    s += digits[b[i] >> 4];
    s += digits[b[i] & 15];
  }
  return s;
}

inline Bytes StreamBytes(const TMemoryStream& s) {
  return Bytes(s.Memory(), s.Memory() + s.Size());
}

inline Bytes CompressBytes(const Bytes& in, MatchFinder strategy, bool fast = true) {
  CodecOptions o;
  o.strategy = strategy;
  o.fastSearch = fast;
  return StreamBytes(*Compress(in.data(), static_cast<int32_t>(in.size()), o));
}

inline Bytes DecompressBytes(const Bytes& in) {
  return StreamBytes(*Decompress(in.data(), static_cast<int32_t>(in.size()), CodecOptions{}));
}

struct Level {
  const char* name;
  MatchFinder strategy;
};
inline const Level kLevels[] = {
    {"level0", FindMatchNone}, {"level1", FindMatch8}, {"level2", FindMatch16}, {"level3", FindMatch32}};

// Deterministic inputs of the shapes that stress a match search.
enum class Shape { Text, Binary, Random, Zeros, Run, Alphabet2, Alphabet4, Periodic17, Repeat17, Xml };

inline Bytes Generate(Shape shape, size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(size);
  static const char* words[] = {"the ", "match ", "window ", "of ", "and ", "stream ", "a ",
                                "byte ", "int ", "return ", "(", ");\n", "{\n", "}\n", "  ",
                                "distance", "length", " = ", "0", "1", "if ", "for "};
  switch (shape) {
    case Shape::Text:
      while (out.size() < size) {
        const char* w = words[rng() % (sizeof words / sizeof *words)];
        for (const char* p = w; *p && out.size() < size; ++p) out.push_back(static_cast<uint8_t>(*p));
      }
      break;
    case Shape::Xml:
      while (out.size() < size) {
        std::string e = "<item id=\"" + std::to_string(rng() % 1000) + "\" kind=\"" +
                        (rng() % 2 ? "leaf" : "node") + "\">" + std::to_string(rng() % 97) +
                        "</item>\n";
        for (char c : e)
          if (out.size() < size) out.push_back(static_cast<uint8_t>(c));
      }
      break;
    case Shape::Binary:  // structured records with small fields and noise
      while (out.size() < size) {
        uint32_t r = rng();
        const uint8_t rec[] = {0x48, 0x8B, static_cast<uint8_t>(r & 7), 0, 0,
                               static_cast<uint8_t>(r >> 8), 0xE8, static_cast<uint8_t>(r >> 16)};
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
      if (size) out[0] = 0x62;
      break;
    case Shape::Alphabet2:
      while (out.size() < size) out.push_back(static_cast<uint8_t>('a' + rng() % 2));
      break;
    case Shape::Alphabet4:
      while (out.size() < size) out.push_back(static_cast<uint8_t>('a' + rng() % 4));
      break;
    case Shape::Periodic17: {
      const size_t period = 16 + rng() % 5;
      Bytes unit;
      for (size_t i = 0; i < period; ++i) unit.push_back(static_cast<uint8_t>(rng()));
      for (size_t i = 0; i < size; ++i) {
        out.push_back(unit[i % period]);
        if (rng() % 997 == 0) out.back() ^= 1;
      }
      break;
    }
    case Shape::Repeat17:  // blocks of exactly 17 bytes seen before, then noise
      while (out.size() < size) {
        if (out.size() > 64 && rng() % 3) {
          size_t from = out.size() - 17 - rng() % (out.size() < 4000 ? out.size() - 17 : 4000);
          for (size_t k = 0; k < 17 && out.size() < size; ++k) out.push_back(out[from + k]);
        }
        if (out.size() < size) out.push_back(static_cast<uint8_t>(rng()));
      }
      break;
  }
  return out;
}

inline const char* ShapeName(Shape s) {
  switch (s) {
    case Shape::Text: return "text";
    case Shape::Binary: return "binary";
    case Shape::Random: return "random";
    case Shape::Zeros: return "zeros";
    case Shape::Run: return "run";
    case Shape::Alphabet2: return "alphabet2";
    case Shape::Alphabet4: return "alphabet4";
    case Shape::Periodic17: return "periodic";
    case Shape::Repeat17: return "repeat17";
    case Shape::Xml: return "xml";
  }
  return "?";
}

inline const Shape kShapes[] = {Shape::Text,      Shape::Binary,     Shape::Random,
                                Shape::Zeros,     Shape::Run,        Shape::Alphabet2,
                                Shape::Alphabet4, Shape::Periodic17, Shape::Repeat17,
                                Shape::Xml};

}  // namespace tovra::test
