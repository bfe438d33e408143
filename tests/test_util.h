#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "codec/module.h"
#include "generators.h"
#include "per_token.h"

namespace tovra::test {

// Test names from a case's `what`.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  // GoogleTest allows only letters, digits and underscores, and no duplicates. Descriptions that
  // differ only in punctuation, such as "a-b" and "a b", would end up as the same name.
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
    // Skips whatever is no hex digit, including both UTF-8 bytes of the dot. A half-read byte
    // survives the skip, so "0 7" gives 07.
    if (v < 0) continue;
    value = value * 16 + static_cast<unsigned>(v);
    if (++nibbles == 2) {
      out.push_back(static_cast<uint8_t>(value));
      nibbles = 0;
      value = 0;
    }
  }
  // A single digit left over at the end is dropped without notice.
  return out;
}

inline Bytes Repeat(uint8_t byte, size_t count) { return Bytes(count, byte); }

inline Bytes Ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Appends a copy of bytes [from, to) of b. (A vector may not insert a
// range of its own elements.)
inline void AppendCopy(Bytes& b, size_t from, size_t to) {
  // Needs from <= to <= b.size(), since the iterators are not checked; equal bounds append
  // nothing.
  const Bytes part(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to));
  b.insert(b.end(), part.begin(), part.end());
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Upper case with one blank between bytes, and nothing for empty input. Hex turns the result back
// into the same bytes.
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

inline Bytes StreamBytes(const TMemoryStream& s) { return Bytes(s.Memory(), s.Memory() + s.Size()); }

// fast: one of the four strategies as the library's level; otherwise
// called once per token.
inline Bytes CompressBytes(const Bytes& in, MatchFinder strategy, bool fast = true) {
  CodecOptions o;
  o.strategy = fast ? strategy : CalledPerToken(strategy);
  return StreamBytes(*Compress(in.data(), static_cast<int32_t>(in.size()), o));
}

inline Bytes DecompressBytes(const Bytes& in) {
  return StreamBytes(*Decompress(in.data(), static_cast<int32_t>(in.size()), CodecOptions{}));
}

// The progress calls of one encoding: (position, total) each.
using Calls = std::vector<std::pair<int32_t, int32_t>>;

// The context must be the address of a Calls object, because the cast cannot check it.
inline void Record(void* context, int32_t position, int32_t total) {
  static_cast<Calls*>(context)->emplace_back(position, total);
}

inline Calls EncodeProgress(const Bytes& in, MatchFinder strategy, bool fast) {
  Calls calls;
  CodecOptions o;
  o.strategy = fast ? strategy : CalledPerToken(strategy);
  o.progress = {Record, &calls};
  Compress(in.data(), static_cast<int32_t>(in.size()), o);
  return calls;
}

// The program's four levels by their strategies, level k at index k.
struct NamedStrategy {
  const char* name;
  MatchFinder strategy;
};
inline const NamedStrategy kStrategies[] = {
    {"level0", FindMatchNone}, {"level1", FindMatch8}, {"level2", FindMatch16}, {"level3", FindMatch32}};

// Limits the address space of this process (a death test's child) to what
// it holds now and `room` more: a bound on what a call may take.
inline void LimitAddressSpaceToHeldAnd(size_t room) {
  long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  rlimit r{};
  r.rlim_cur = r.rlim_max = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + room;
  ::setrlimit(RLIMIT_AS, &r);
}

// Two ways of making a stream give the same bytes and progress calls (E
// holds `stream` and `calls`); a failure names the first byte that differs.
template <typename E>
void ExpectSame(const E& expected, const E& got, const std::string& what) {
  ASSERT_EQ(expected.stream.size(), got.stream.size()) << what;
  if (expected.stream != got.stream) {
    size_t i = 0;
    while (expected.stream[i] == got.stream[i]) ++i;
    FAIL() << what << ": first difference at byte " << i;
  }
  EXPECT_EQ(expected.calls, got.calls) << what << ": progress calls";
}

}  // namespace tovra::test
