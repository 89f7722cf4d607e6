/*
 * Splits a message at its first comma: the front selects a command, the rest is its argument.
 */
#include "agent/command_word.h"

#include "common/text.h"

namespace tovik::agent {

std::string CommandWord(const std::string& message) {
  const size_t comma = message.find(',');
  // Without a comma, npos makes substr take everything; " Bye, now" gives "BYE".
  return qen::text::ToUpper(qen::text::TrimView(std::string_view(message).substr(0, comma)));
}

std::string AfterFirstComma(const std::string& message) {
  const size_t comma = message.find(',');
  return comma == std::string::npos ? message : message.substr(comma + 1);
}

}  // namespace tovik::agent
