// The Win32 volume's names: the OEM bytes of entry names and the UTF-8 of
// host paths against the UTF-16 of the system's calls.
#include <string>
#include <string_view>

#include <windows.h>

#include "platform/os/win32_parts.h"

// ---------------------------------------------------------------------------
// Names: OEM bytes (entry names) and UTF-8 (host paths) against UTF-16.

std::wstring Widen(std::string_view bytes, UINT codePage) {
  if (bytes.empty()) return {};
  const int length = static_cast<int>(bytes.size());
  int size = MultiByteToWideChar(codePage, 0, bytes.data(), length, nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(codePage, 0, bytes.data(), length, wide.data(), size);
  return wide;
}

// A character the code page has not becomes "?".
std::string Narrow(std::wstring_view wide, UINT codePage) {
  if (wide.empty()) return {};
  const int length = static_cast<int>(wide.size());
  int size = WideCharToMultiByte(codePage, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(codePage, 0, wide.data(), length, bytes.data(), size, nullptr, nullptr);
  return bytes;
}

std::wstring WideHost(std::string_view host) { return Widen(host, CP_UTF8); }
