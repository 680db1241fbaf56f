// CRC-32C: the known check value, the processor's instruction and the
// tables against the bit-by-bit definition, and the combine of two parts.
#include "util/crc32c.h"

#include <gtest/gtest.h>

#include <string>

namespace {

uint32_t PlainCrc(const std::string& bytes) { return Crc32cEnd(Crc32cAdd(Crc32cStart(), bytes.data(), bytes.size())); }

std::string Bytes(size_t count) {
  std::string bytes;
  uint32_t x = 12345;
  for (size_t i = 0; i < count; ++i) {
    x = x * 1103515245u + 12345u;
    bytes += static_cast<char>(x >> 24);
  }
  return bytes;
}

TEST(Crc32c, GivesTheKnownCheckValue) {
  const char* text = "123456789";
  EXPECT_EQ(Crc32cEnd(Crc32cAdd(Crc32cStart(), text, 9)), 0xE3069283u);
  // In pieces, the same.
  uint32_t crc = Crc32cAdd(Crc32cStart(), text, 4);
  EXPECT_EQ(Crc32cEnd(Crc32cAdd(crc, text + 4, 5)), 0xE3069283u);
  EXPECT_EQ(Crc32cEnd(Crc32cAddByTable(Crc32cStart(), text, 9)), 0xE3069283u);
}

// The processor's instruction (where there is one) and the tables agree
// with the bit-by-bit definition on every length and alignment.
TEST(Crc32c, EveryWayGivesWhatTheDefinitionGives) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>((i * 131 + 7) & 0xFF);
  auto bitwise = [](const char* p, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
      crc ^= static_cast<uint8_t>(p[i]);
      for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
  };
  for (size_t start = 0; start < 9; ++start) {
    for (size_t length = 0; start + length <= bytes.size(); length += 7) {
      const char* p = bytes.data() + start;
      const uint32_t expected = bitwise(p, length);
      EXPECT_EQ(Crc32cEnd(Crc32cAdd(Crc32cStart(), p, length)), expected) << start << " " << length;
      EXPECT_EQ(Crc32cEnd(Crc32cAddByTable(Crc32cStart(), p, length)), expected) << start << " " << length;
    }
  }
}

// Long runs go through the instruction in stretches of three blocks: on
// each side of a stretch's length, and from an odd start, the instruction
// gives what the tables give.
TEST(Crc32c, LongRunsGiveWhatTheTablesGive) {
  const std::string bytes = Bytes(100003);
  for (size_t start : {size_t{0}, size_t{3}}) {
    for (size_t length : {size_t{767}, size_t{768}, size_t{769}, size_t{4005}, size_t{4096}, size_t{3 * 768 + 5}, size_t{100000}}) {
      const char* p = bytes.data() + start;
      EXPECT_EQ(Crc32cAdd(Crc32cStart(), p, length), Crc32cAddByTable(Crc32cStart(), p, length)) << start << " " << length;
      // From a register other than the start's, as a run read in pieces has.
      EXPECT_EQ(Crc32cAdd(0x12345678u, p, length), Crc32cAddByTable(0x12345678u, p, length)) << start << " " << length;
    }
  }
}

TEST(Crc32cCombine, JoinsTheCrcsOfTwoPartsIntoTheCrcOfBoth) {
  const std::string bytes = Bytes(1000);
  for (size_t cut : {size_t{0}, size_t{1}, size_t{7}, size_t{500}, size_t{999}, size_t{1000}}) {
    SCOPED_TRACE(cut);
    const std::string a = bytes.substr(0, cut);
    const std::string b = bytes.substr(cut);
    EXPECT_EQ(Crc32cCombine(PlainCrc(a), PlainCrc(b), static_cast<int64_t>(b.size())), PlainCrc(bytes));
  }
}

}  // namespace
