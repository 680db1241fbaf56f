// CRC-32C (Castagnoli): slicing by eight tables, the processor's own
// instruction where there is one, and the combine of two CRCs.
#include "util/crc32c.h"

#include <array>
#include <cstring>

namespace {

constexpr uint32_t Polynomial = 0x82F63B78u;  // Castagnoli, reflected

// Slicing by eight: eight tables of 256 words, made once at compile time.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr CrcTables MakeCrcTables() {
  CrcTables tables{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t crc = n;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ Polynomial : crc >> 1;
    tables[0][n] = crc;
  }
  for (uint32_t n = 0; n < 256; ++n)
    for (size_t t = 1; t < 8; ++t) tables[t][n] = (tables[t - 1][n] >> 8) ^ tables[0][tables[t - 1][n] & 0xFF];
  return tables;
}

constexpr CrcTables Tables = MakeCrcTables();

}  // namespace

uint32_t Crc32cStart() { return 0xFFFFFFFFu; }

uint32_t Crc32cAddByTable(uint32_t crc, const void* bytes, size_t count) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (count >= 8) {
    uint32_t low;
    uint32_t high;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + 4, 4);
    low ^= crc;
    crc = Tables[7][low & 0xFF] ^ Tables[6][(low >> 8) & 0xFF] ^ Tables[5][(low >> 16) & 0xFF] ^
          Tables[4][low >> 24] ^ Tables[3][high & 0xFF] ^ Tables[2][(high >> 8) & 0xFF] ^
          Tables[1][(high >> 16) & 0xFF] ^ Tables[0][high >> 24];
    p += 8;
    count -= 8;
  }
  while (count-- > 0) crc = (crc >> 8) ^ Tables[0][(crc ^ *p++) & 0xFF];
  return crc;
}

namespace {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The processor's own CRC-32C instruction (SSE 4.2), eight bytes a step: the
// whole files of a pack are read through it twice, so it is worth the
// check of the processor. One step waits for the one before, but the
// processor can start a step of another CRC meanwhile: a long run goes
// through in stretches of three blocks, a CRC each, joined at the end of
// the stretch. A CRC register after bytes A then B is that after A moved on
// by B's length (times x to the power of 8 bits a byte, modulo the
// polynomial), added to the register that B alone gives from zero: the
// register A leaves, run on through as many zero bytes. That move is linear
// in the register, so it is taken byte by byte from tables made at compile
// time: a few loads. Blocks of 256 bytes: most reads, a run of records or a
// message's text, hold several stretches.
constexpr size_t CrcBlock = 256;

// The register run on through count zero bytes, bit by bit.
constexpr uint32_t RunOnThroughZeros(uint32_t crc, size_t count) {
  for (size_t bit = 0; bit < 8 * count; ++bit) crc = (crc & 1) ? (crc >> 1) ^ Polynomial : crc >> 1;
  return crc;
}

// A register moved on by one block's length and by two: each table row
// gives what one of the register's four bytes becomes.
struct MoveTables {
  uint32_t PastOne[4][256];
  uint32_t PastTwo[4][256];
};

constexpr MoveTables MakeMoveTables() {
  // Each bit of the register alone, moved; a byte's value moves as the sum of its bits.
  uint32_t pastOne[32] = {};
  uint32_t pastTwo[32] = {};
  for (int bit = 0; bit < 32; ++bit) {
    pastOne[bit] = RunOnThroughZeros(uint32_t{1} << bit, CrcBlock);
    pastTwo[bit] = RunOnThroughZeros(pastOne[bit], CrcBlock);
  }
  MoveTables tables{};
  for (int byte = 0; byte < 4; ++byte) {
    for (uint32_t value = 0; value < 256; ++value) {
      for (int bit = 0; bit < 8; ++bit) {
        if (((value >> bit) & 1) == 0) continue;
        tables.PastOne[byte][value] ^= pastOne[8 * byte + bit];
        tables.PastTwo[byte][value] ^= pastTwo[8 * byte + bit];
      }
    }
  }
  return tables;
}

constexpr MoveTables Moves = MakeMoveTables();

uint32_t Moved(const uint32_t (&table)[4][256], uint64_t crc) {
  return table[0][crc & 0xFF] ^ table[1][(crc >> 8) & 0xFF] ^ table[2][(crc >> 16) & 0xFF] ^
         table[3][(crc >> 24) & 0xFF];
}

__attribute__((target("sse4.2"))) uint32_t Crc32cAddByInstruction(uint32_t crc, const uint8_t* p, size_t count) {
  uint64_t wide = crc;
  if (count >= 3 * CrcBlock) {
    do {
      uint64_t first = wide, second = 0, third = 0;
      for (size_t at = 0; at < CrcBlock; at += 8) {
        uint64_t words[3];
        std::memcpy(&words[0], p + at, 8);
        std::memcpy(&words[1], p + CrcBlock + at, 8);
        std::memcpy(&words[2], p + 2 * CrcBlock + at, 8);
        first = __builtin_ia32_crc32di(first, words[0]);
        second = __builtin_ia32_crc32di(second, words[1]);
        third = __builtin_ia32_crc32di(third, words[2]);
      }
      wide = Moved(Moves.PastTwo, first) ^ Moved(Moves.PastOne, second) ^ static_cast<uint32_t>(third);
      p += 3 * CrcBlock;
      count -= 3 * CrcBlock;
    } while (count >= 3 * CrcBlock);
  }
  while (count >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    wide = __builtin_ia32_crc32di(wide, word);
    p += 8;
    count -= 8;
  }
  uint32_t narrow = static_cast<uint32_t>(wide);
  while (count-- > 0) narrow = __builtin_ia32_crc32qi(narrow, *p++);
  return narrow;
}

bool HasCrcInstruction() {
  static const bool has = __builtin_cpu_supports("sse4.2");
  return has;
}
#endif

}  // namespace

uint32_t Crc32cAdd(uint32_t crc, const void* bytes, size_t count) {
  const auto* p = static_cast<const uint8_t*>(bytes);
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (HasCrcInstruction()) return Crc32cAddByInstruction(crc, p, count);
#endif
  return Crc32cAddByTable(crc, p, count);
}

uint32_t Crc32cEnd(uint32_t crc) { return crc ^ 0xFFFFFFFFu; }

namespace {

// a times b modulo the polynomial, both reflected.
uint32_t MultiplyModP(uint32_t a, uint32_t b) {
  uint32_t m = 1u << 31;
  uint32_t product = 0;
  for (;;) {
    if (a & m) {
      product ^= b;
      if ((a & (m - 1)) == 0) break;
    }
    m >>= 1;
    b = (b & 1) ? (b >> 1) ^ Polynomial : b >> 1;
  }
  return product;
}

// x to the power 2^k modulo the polynomial, k = 0 .. 31.
struct PowerTable {
  uint32_t Power[32];
  PowerTable() {
    uint32_t p = 1u << 30;  // x^1
    Power[0] = p;
    for (int k = 1; k < 32; ++k) Power[k] = p = MultiplyModP(p, p);
  }
};

// x to the power n * 2^k modulo the polynomial.
uint32_t PowerOfX(uint64_t n, int k) {
  static const PowerTable table;
  uint32_t p = 1u << 31;  // x^0
  while (n != 0) {
    if (n & 1) p = MultiplyModP(table.Power[k & 31], p);
    n >>= 1;
    ++k;
  }
  return p;
}

}  // namespace

uint32_t Crc32cCombine(uint32_t crcOfA, uint32_t crcOfB, int64_t lengthOfB) {
  return MultiplyModP(PowerOfX(static_cast<uint64_t>(lengthOfB), 3), crcOfA) ^ crcOfB;
}
