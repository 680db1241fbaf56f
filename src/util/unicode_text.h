// Bytes made into UTF-8 for a report that other programs read: the text of
// the data files, which the board wrote in code page 437, and the host's own
// names, which are bytes that are most often, but not always, UTF-8.
#pragma once

#include <string>
#include <string_view>

// Every byte as its code page 437 character: 0x00-0x7F stay as they are,
// 0x80-0xFF become their characters (each has one).
std::string Cp437ToUtf8(std::string_view bytes);

// The bytes as they are where they form UTF-8; each byte that does not (a
// stray continuation, an overlong form, a surrogate, a sequence cut short)
// becomes U+FFFD.
std::string HostBytesToUtf8(std::string_view bytes);
