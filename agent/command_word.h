// The command word of a message: its text up to the first comma (all of it without a comma),
// surrounding spaces removed, in upper case. Line breaks stay, so a message that arrived
// without a source line ("Checks up" CR LF) is no command.
#pragma once

#include <string>

namespace tovik::agent {

std::string CommandWord(const std::string& message);

// The text after the first comma, unchanged (leading spaces included); the whole message when
// it has no comma.
std::string AfterFirstComma(const std::string& message);

}  // namespace tovik::agent
