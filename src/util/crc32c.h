// CRC-32C (Castagnoli), taken as the bytes stream past: Crc32cStart, then
// Crc32cAdd over each run of bytes in order, then Crc32cEnd. Crc32cAdd uses
// the processor's CRC-32C instruction where it has one (SSE 4.2), the tables
// elsewhere; both give the same.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t Crc32cStart();
uint32_t Crc32cAdd(uint32_t crc, const void* bytes, size_t count);
// The same by tables alone, as on a processor without a CRC-32C instruction.
uint32_t Crc32cAddByTable(uint32_t crc, const void* bytes, size_t count);
uint32_t Crc32cEnd(uint32_t crc);

// CRC-32C of a then b, from the (ended) CRC of each and b's length.
uint32_t Crc32cCombine(uint32_t crcOfA, uint32_t crcOfB, int64_t lengthOfB);
