// Short texts and the number conversions of the record fields.
//
// Every routine here works on the bytes as unsigned values, so characters
// above 127 are never mistaken for blanks, digits or letters.
#include "util/text.h"

namespace {

constexpr int MaxTextLength = 255;
constexpr uint32_t LargestDecimal = 2147483647u;  // 2^31 - 1
constexpr uint32_t HexDigitRoom = 0x0FFFFFFFu;    // a ninth significant digit would not fit

int Limit(int max) {
  if (max < 0) return 0;
  return max > MaxTextLength ? MaxTextLength : max;
}

uint8_t Byte(char c) { return static_cast<uint8_t>(c); }

bool IsDecimalDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// The value of a hexadecimal digit, or -1.
int HexDigitValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsLowerLetter(uint8_t c) { return c >= 'a' && c <= 'z'; }

char UpperCaseChar(char c) { return IsLowerLetter(Byte(c)) ? static_cast<char>(Byte(c) - 32) : c; }

// A failed parse at a 1-based position.
ParsedNumber ErrorAt(size_t position) {
  ParsedNumber result;
  result.Value = 0;
  result.ErrorPosition = static_cast<int>(position);
  return result;
}

ParsedNumber Success(uint32_t pattern, bool negative) {
  ParsedNumber result;
  // Two's-complement negation on the unsigned pattern: no signed overflow,
  // and "-$80000000" comes back as the pattern itself.
  result.Value = static_cast<int32_t>(negative ? 0u - pattern : pattern);
  result.ErrorPosition = 0;
  return result;
}

// Decimal digits from index `at` to the end; at least one is required.
ParsedNumber ParseDecimalDigits(std::string_view text, size_t at, bool negative) {
  if (at >= text.size()) return ErrorAt(text.size() + 1);
  uint32_t value = 0;
  for (size_t i = at; i < text.size(); ++i) {
    uint8_t c = Byte(text[i]);
    if (!IsDecimalDigit(c)) return ErrorAt(i + 1);
    uint32_t digit = c - '0';
    if (value > (LargestDecimal - digit) / 10) return ErrorAt(i + 1);
    value = value * 10 + digit;
  }
  return Success(value, negative);
}

// Hexadecimal digits from index `at` (just after the "$") to the end; at
// least one is required, at most eight significant ones are allowed.
ParsedNumber ParseHexDigits(std::string_view text, size_t at, bool negative) {
  if (at >= text.size()) return ErrorAt(text.size() + 1);
  uint32_t value = 0;
  for (size_t i = at; i < text.size(); ++i) {
    int digit = HexDigitValue(Byte(text[i]));
    if (digit < 0) return ErrorAt(i + 1);
    if (value > HexDigitRoom) return ErrorAt(i + 1);
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  return Success(value, negative);
}

void DeleteChar(Text& text, int index) {
  for (int i = index; i + 1 < text.Length; ++i) text.Chars[i] = text.Chars[i + 1];
  --text.Length;
}

}  // namespace

Text MakeText(std::string_view bytes, int max) {
  Text text;
  AppendText(text, bytes, max);
  return text;
}

void AppendText(Text& text, std::string_view bytes, int max) {
  int limit = Limit(max);
  if (text.Length > limit) text.Length = static_cast<uint8_t>(limit);
  int length = text.Length;
  for (size_t i = 0; i < bytes.size() && length < limit; ++i) text.Chars[length++] = bytes[i];
  text.Length = static_cast<uint8_t>(length);
}

bool AppendPath(PathName& path, std::string_view bytes) {
  if (bytes.size() > static_cast<size_t>(MaxPathLength - path.Length)) return false;
  for (size_t i = 0; i < bytes.size(); ++i) path.Chars[path.Length + i] = bytes[i];
  path.Length = static_cast<uint16_t>(path.Length + bytes.size());
  return true;
}

void CutText(Text& text, int max) {
  int limit = Limit(max);
  if (text.Length > limit) text.Length = static_cast<uint8_t>(limit);
}

ParsedNumber ParseNumber(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && text[at] == ' ') ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  if (at < text.size() && text[at] == '$') return ParseHexDigits(text, at + 1, negative);
  return ParseDecimalDigits(text, at, negative);
}

void UpperCaseText(Text& text) {
  for (int i = 0; i < text.Length; ++i) text.Chars[i] = UpperCaseChar(text.Chars[i]);
}

Text StripChars(char mode, char ch, std::string_view text) {
  Text result = MakeText(text);
  char upperMode = UpperCaseChar(mode);
  bool fromLeft = upperMode == 'L' || upperMode == 'B';
  bool fromRight = upperMode == 'R' || upperMode == 'B';
  if (fromLeft) {
    int skip = 0;
    while (skip < result.Length && result.Chars[skip] == ch) ++skip;
    for (int i = skip; i < result.Length; ++i) result.Chars[i - skip] = result.Chars[i];
    result.Length = static_cast<uint8_t>(result.Length - skip);
  }
  if (fromRight) {
    while (result.Length > 0 && result.Chars[result.Length - 1] == ch) --result.Length;
  }
  if (upperMode == 'A') {
    int kept = 0;
    for (int i = 0; i < result.Length; ++i)
      if (result.Chars[i] != ch) result.Chars[kept++] = result.Chars[i];
    result.Length = static_cast<uint8_t>(kept);
  }
  return result;
}

Text IntToText(int32_t value) {
  // Digits of the magnitude, built from the right; the magnitude of the
  // smallest 32-bit value needs the unsigned type.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  char digits[12];
  int first = sizeof digits;
  do {
    digits[--first] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[--first] = '-';
  return MakeText(std::string_view(digits + first, sizeof digits - static_cast<size_t>(first)));
}

int32_t TextToLongInt(std::string_view text) {
  if (text.empty()) return 0;
  ParsedNumber parsed = ParseNumber(text);
  return parsed.ErrorPosition == 0 ? parsed.Value : 0;
}

int16_t TextToInt(std::string_view text) {
  // The low 16 bits, read as a signed number.
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(TextToLongInt(text))));
}

bool TextIsCount(std::string_view text) {
  const ParsedNumber parsed = ParseNumber(text);
  return !text.empty() && parsed.ErrorPosition == 0 && parsed.Value >= 0 && parsed.Value <= LargestCount;
}

int16_t TextToCount(std::string_view text) {
  return TextIsCount(text) ? static_cast<int16_t>(TextToLongInt(text)) : int16_t{0};
}

bool TryLenientNumber(std::string_view text, int32_t& value) {
  Text rest = MakeText(text);
  for (;;) {
    ParsedNumber parsed = ParseNumber(View(rest));
    if (parsed.ErrorPosition == 0) {
      value = parsed.Value;
      return true;
    }
    if (parsed.ErrorPosition > rest.Length) {
      value = 0;
      return false;
    }
    DeleteChar(rest, parsed.ErrorPosition - 1);
  }
}

int32_t LenientNumber(std::string_view text) {
  int32_t value = 0;
  TryLenientNumber(text, value);
  return value;
}
