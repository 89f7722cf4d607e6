// The family's code page, Windows-1252 (the Western ANSI code page of its home system): the
// character each stored byte stands for. Each of the 256 bytes stands for a character of its
// own (the five bytes that Windows-1252 leaves undefined stand for the control characters of
// the same number, as Windows reads them), so a text converted to characters and back comes
// back byte for byte.
#pragma once

#include <optional>

namespace qen::platform {

char32_t CodePageCharacter(unsigned char byte);
// The byte of a character; nullopt when the code page lacks it.
std::optional<unsigned char> CodePageByte(char32_t character);

}  // namespace qen::platform
