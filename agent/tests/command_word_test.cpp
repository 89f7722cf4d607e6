// The command word: up to the first comma, spaces trimmed, upper case, line breaks kept.
#include <gtest/gtest.h>

#include "agent/command_word.h"

namespace tovik::agent {
namespace {

TEST(CommandWordTest, Table) {
  struct Case {
    const char* message;
    const char* word;
    const char* after_comma;
  };
  const Case cases[] = {
      {"", "", ""},
      {"   ", "", "   "},
      {"checks up", "CHECKS UP", "checks up"},
      {"  Bye  ", "BYE", "  Bye  "},
      {"bye, see you", "BYE", " see you"},
      {" ? ,more", "?", "more"},
      {"!,x", "!", "x"},
      {"MouseOver, Command(1)", "MOUSEOVER", " Command(1)"},
      {"mouseover", "MOUSEOVER", "mouseover"},
      {",lead", "", "lead"},
      {"a,b,c", "A", "b,c"},
      {"Checks up\r\n", "CHECKS UP\r\n", "Checks up\r\n"},
      {"\tbye", "\tBYE", "\tbye"},
      {"straße", "STRAßE", "straße"},  // only ASCII letters change case
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CommandWord(c.message), c.word) << "[" << c.message << "]";
    EXPECT_EQ(AfterFirstComma(c.message), c.after_comma) << "[" << c.message << "]";
  }
}

}  // namespace
}  // namespace tovik::agent
