// Texts across the wide-character API, and the system's error texts.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "common/code_page.h"
#include "platform/windows/windows_side.h"

namespace qen::platform {

// Byte for character in the family's code page, as the command-line tools convert texts.
std::wstring Wide(std::string_view text) {
  std::wstring wide(text.size(), L'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    // Through unsigned char, because a plain char may be signed and bytes from 0x80 up would turn
    // negative.
    wide[i] = static_cast<wchar_t>(CodePageCharacter(static_cast<unsigned char>(text[i])));
  }
  return wide;
}

std::string Narrow(std::wstring_view text) {
  std::string narrow(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    const std::optional<unsigned char> byte = CodePageByte(text[i]);
    // A character without a byte in the code page becomes '?', so the length stays the same.
    narrow[i] = byte ? static_cast<char>(*byte) : '?';
  }
  return narrow;
}

std::string ErrorText(uint32_t error) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system stores its own buffer's address in buffer, hence the cast and
  // the LocalFree. IGNORE_INSERTS leaves marks such as %1 alone, as no arguments are given.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = n > 0 ? Narrow(std::wstring_view(buffer, n)) : "";
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  // Reached when the system has no text for the code: 99999 would give "error 99999".
  if (text.empty()) text = "error " + std::to_string(error);
  return text;
}

}  // namespace qen::platform
