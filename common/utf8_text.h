// Text as the family stores it and as JSON and a Linux terminal show it. Stored text is bytes in
// the family's code page, Windows-1252 (the Western ANSI code page of its home system), so that
// files written by its Windows programs read as they were meant. JSON and a Linux terminal speak
// UTF-8. Each of the 256 bytes stands for a character of its own (the five bytes Windows-1252
// leaves undefined stand for the control characters of the same number, as Windows reads
// them), so every stored text comes back byte for byte; a character the code page lacks cannot
// be stored and is refused, never replaced.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qen::platform {

std::string StoredToUtf8(std::string_view bytes);

// The stored form of a UTF-8 text; nullopt (with the reason in *error) when it holds a
// character outside the code page or is not UTF-8 at all.
std::optional<std::string> Utf8ToStored(std::string_view utf8, std::string* error);

}  // namespace qen::platform
