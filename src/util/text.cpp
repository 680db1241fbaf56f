// Placeholder until the conversions are written.
#include "util/text.h"

#include <string>

Text MakeText(std::string_view bytes, int max) {
  Text t;
  if (max > 255) max = 255;
  size_t n = bytes.size() < static_cast<size_t>(max) ? bytes.size() : static_cast<size_t>(max);
  for (size_t i = 0; i < n; ++i) t.Chars[i] = bytes[i];
  t.Length = static_cast<uint8_t>(n);
  return t;
}
void AppendText(Text& text, std::string_view bytes, int max) {
  Text t = MakeText(std::string(View(text)) + std::string(bytes), max);
  text = t;
}
void CutText(Text& text, int max) { if (text.Length > max) text.Length = static_cast<uint8_t>(max); }
ParsedNumber ParseNumber(std::string_view) { return {}; }
void UpperCaseText(Text&) {}
Text StripChars(char, char, std::string_view text) { return MakeText(text); }
Text IntToText(int32_t value) { return MakeText(std::to_string(value)); }
int16_t TextToInt(std::string_view) { return 0; }
int32_t TextToLongInt(std::string_view) { return 0; }
bool TryLenientNumber(std::string_view, int32_t& value) { value = 0; return false; }
int32_t LenientNumber(std::string_view) { return 0; }
