/*
 * Converts text between the stored code page and UTF-8, one character at a time. Both directions
 * go through the code page's own lookup, CodePageCharacter for reading and CodePageByte for
 * storing, so this code handles only the UTF-8 bit layout. Storing stops at the first bad
 * character and hands back no partial text.
 */
#include "common/utf8_text.h"

#include <cstdint>
#include <cstdio>

#include "common/code_page.h"

namespace qen::platform {

namespace {

// Three bytes are the longest form needed, since Windows-1252 has no character above U+FFFF. Byte
// 0x80 is U+20AC there and comes out as E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string CodePoint(char32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

}  // namespace

std::string StoredToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char b : bytes) AppendUtf8(out, CodePageCharacter(b));
  return out;
}

std::optional<std::string> Utf8ToStored(std::string_view utf8, std::string* error) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    size_t length = 1;
    char32_t c = lead;
    // Four-byte characters are decoded although none can be stored, so that the refusal names the
    // character instead of calling the text invalid.
    if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      c = lead & 0x07;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      c = lead & 0x0F;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      c = lead & 0x1F;
    } else if (lead >= 0x80) {
      *error = "the text is not UTF-8 (byte " + std::to_string(i + 1) + ")";
      return std::nullopt;
    }
    // Must come before the loop below, which reads up to length - 1 bytes past the lead.
    if (i + length > utf8.size()) {
      *error = "the text is not UTF-8 (it ends inside a character)";
      return std::nullopt;
    }
    for (size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(utf8[i + k]);
      if ((next & 0xC0) != 0x80) {
        *error = "the text is not UTF-8 (byte " + std::to_string(i + k + 1) + ")";
        return std::nullopt;
      }
      // Each following byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
      c = (c << 6) | (next & 0x3F);
    }
    const std::optional<unsigned char> byte = CodePageByte(c);
    if (!byte) {
      *error = "the character " + CodePoint(c) + " (\"" + std::string(utf8.substr(i, length)) +
               "\") is not in the family's code page (Windows-1252) and cannot be stored";
      return std::nullopt;
    }
    out += static_cast<char>(*byte);
    i += length;
  }
  return out;
}

}  // namespace qen::platform
