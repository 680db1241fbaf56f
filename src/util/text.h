// Short texts and the conversions every record field goes through.
//
// A Text is a byte string of 0 to 255 single-byte characters kept in a fixed
// buffer, so nothing is allocated when records are read and written. Storing
// a longer value keeps its first characters only.
#pragma once

#include <cstdint>
#include <string_view>

struct Text {
  uint8_t Length = 0;
  char Chars[255];  // only the first Length bytes are meaningful
};

// Builds a text from bytes, keeping at most `max` (and at most 255) of them.
Text MakeText(std::string_view bytes, int max = 255);
// The bytes of a text, valid while the text lives.
inline std::string_view View(const Text& text) { return std::string_view(text.Chars, text.Length); }
// Appends bytes; the result keeps at most `max` (and at most 255) characters.
void AppendText(Text& text, std::string_view bytes, int max = 255);
// Cuts a text to at most `max` characters.
void CutText(Text& text, int max);
inline bool operator==(const Text& a, const Text& b) { return View(a) == View(b); }
inline bool operator==(const Text& a, std::string_view b) { return View(a) == b; }

// A path: the data directory followed by a file name, kept whole up to the
// longest path a host takes (PATH_MAX is 4096 bytes with the closing zero).
// A longer path cannot be opened anywhere.
constexpr int MaxPathLength = 4095;
struct PathName {
  uint16_t Length = 0;
  char Chars[MaxPathLength];  // only the first Length bytes are meaningful
};
inline std::string_view View(const PathName& path) { return std::string_view(path.Chars, path.Length); }
// Appends bytes to the path; false, and the path as it was, when the result
// would be longer than MaxPathLength.
bool AppendPath(PathName& path, std::string_view bytes);

// Result of reading a text by the number syntax: on success ErrorPosition is
// 0 and Value the number; on an error ErrorPosition is the 1-based position of
// the offending character (length + 1 when the text ends too soon), Value 0.
struct ParsedNumber {
  int32_t Value = 0;
  int ErrorPosition = 0;
};

// Reads blanks, an optional sign, then decimal digits or "$" and up to eight
// hexadecimal digits, and nothing after them.
ParsedNumber ParseNumber(std::string_view text);

// Letters a to z become A to Z; every other byte stays.
void UpperCaseText(Text& text);

// Removes ch from the text: mode L from the left, R from the right, B both,
// A everywhere (mode case does not matter). Any other mode: unchanged.
Text StripChars(char mode, char ch, std::string_view text);

// Decimal text of the value, "-" in front of a negative one.
Text IntToText(int32_t value);

// The whole text as a number, cut to its low 16 bits; 0 when it is empty or
// not wholly a number.
int16_t TextToInt(std::string_view text);

// A record count: the whole text as a number from 0 to 32767. A number
// outside that range (before any cut to 16 bits) is no count: TextIsCount
// gives false and TextToCount 0, as for a text that is not wholly a number.
constexpr int32_t LargestCount = 32767;
bool TextIsCount(std::string_view text);
int16_t TextToCount(std::string_view text);

// As TextToInt but keeping the full 32-bit value.
int32_t TextToLongInt(std::string_view text);

// Drops the character that stops the parse, one at a time, until the rest is
// a number. Returns false (and value 0) when no value is reached that way.
bool TryLenientNumber(std::string_view text, int32_t& value);

// TryLenientNumber's value, 0 when no value is reached.
int32_t LenientNumber(std::string_view text);
