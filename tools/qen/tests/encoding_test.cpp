// One text rule for every door of qen: what a plain call, a batch line or the console writes,
// every other reads back identically; files in the family's code page read as they were meant;
// a character the code page lacks is refused, never stored as something else.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/line_input.h"
#include "testing/child_process.h"
#include "testing/test_platform.h"
#include "tools/qen/encoding.h"

namespace tovik::cli {
namespace {

struct Text {
  std::string what;
  std::string utf8;    // as a person types it and JSON carries it
  std::string stored;  // the bytes in the file
};

const std::vector<Text> kTexts = {
    {"ASCII", "plain text 42", "plain text 42"},
    {"Latin letters with accents", "gr\u00fc\u00dfe \u00e0 Z\u00fcrich",
     "gr\xfc\xdf"
     "e \xe0 Z\xfcrich"},
    {"the code page's own signs", "\u20ac5 \u201equoted\u201c \u2013 \u0178",
     "\x80"
     "5 \x84quoted\x93 \x96 \x9f"},
    {"bytes the code page leaves undefined", "\u0081\u008d\u008f\u0090\u009d",
     "\x81\x8d\x8f\x90\x9d"},
};

TEST(TextRule, EveryTextRoundTripsAndEveryByteToo) {
  for (const Text& t : kTexts) {
    EXPECT_EQ(StoredToUtf8(t.stored), t.utf8) << t.what;
    std::string why;
    EXPECT_EQ(Utf8ToStored(t.utf8, &why), t.stored) << t.what << ": " << why;
  }
  std::string every_byte;
  for (int b = 1; b < 256; ++b) every_byte += static_cast<char>(b);
  std::string why;
  EXPECT_EQ(Utf8ToStored(StoredToUtf8(every_byte), &why), every_byte) << why;
}

TEST(TextRule, WhatCannotBeStoredIsRefusedWithTheReason) {
  struct Case {
    std::string utf8;
    std::string reason_part;
  };
  const std::vector<Case> cases = {
      {"\u65e5\u672c", "U+65E5"},               // outside the code page
      {"\u0080", "U+0080"},                     // a control the code page puts elsewhere
      {"caf\xe9", "not UTF-8"},                 // code page bytes where UTF-8 was due
      {"\xe2\x82", "ends inside a character"},  // cut in the middle
      {"\xf0\x9f\x98\x80", "U+1F600"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(Utf8ToStored(c.utf8, &why).has_value()) << c.utf8;
    EXPECT_NE(why.find(c.reason_part), std::string::npos) << c.utf8 << ": " << why;
  }
}

// The same texts through the real program: written by one door, read back by the others, and
// stored as the family's Windows programs store them.
class TextDoorsTest : public ::testing::Test {
 protected:
  testing::ChildResult Run(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv{QEN_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::RunChild(argv, input, {{"QEN_PREFIX", prefix.host_dir()}});
  }
  static std::string BatchLine(const nlohmann::json& call) { return call.dump() + "\n"; }
  // A plain call's word as this system's command line carries it, and its printed answer.
  static std::string Word(const Text& t) {
    return qen::platform::TerminalSpeaksUtf8() ? t.utf8 : t.stored;
  }

  testing::TempPrefix prefix;
};

TEST_F(TextDoorsTest, PlainCallsBatchAndConsoleAgree) {
  const std::string bank = "C:\\Data\\texts.txt";
  prefix.Write(bank, "");
  for (const Text& t : kTexts) {
    SCOPED_TRACE(t.what);
    // Plain call writes; the file holds the code page's bytes; batch and plain read it back.
    ASSERT_EQ(Run({"set", bank, "plain", Word(t)}).exit_code, 0);
    EXPECT_EQ(prefix.Read(bank), "plain=" + t.stored + "\r\n");
    const auto batch = Run({"batch"}, BatchLine({"Query", bank, "plain"}));
    EXPECT_EQ(nlohmann::json::parse(batch.out)["result"], t.utf8);
    EXPECT_EQ(Run({"query", bank, "plain"}).out, Word(t) + "\n");

    // Batch writes; the plain call reads the same.
    prefix.Write(bank, "");
    ASSERT_EQ(Run({"batch"}, BatchLine({"Set", bank, "batch", t.utf8})).exit_code, 0);
    EXPECT_EQ(prefix.Read(bank), "batch=" + t.stored + "\r\n");
    EXPECT_EQ(Run({"query", bank, "batch"}).out, Word(t) + "\n");
    prefix.Write(bank, "");
  }

  // What cannot be stored fails at every door and leaves the file as it was.
  EXPECT_EQ(Run({"batch"}, BatchLine({"Set", bank, "k", "\u65e5"})).exit_code, 1);
  if (qen::platform::TerminalSpeaksUtf8()) {
    EXPECT_EQ(Run({"set", bank, "k", "\u65e5"}).exit_code, 1);
  }
  EXPECT_EQ(prefix.Read(bank), "");
}

TEST_F(TextDoorsTest, TheConsoleSendsWhatIsTypedInTheCodePage) {
  prefix.Write("C:\\FileLoc", "Tovik interface=C:\\Tovik\\in.POF\r\n");
  prefix.Write("C:\\Tovik\\in.POF", "");
  std::string typed;
  for (const Text& t : kTexts) typed += Word(t) + "\n";
  typed += Word({"", "\u65e5", ""}) + "\n";
  const auto r = Run({"console", "--script", "--linger", "0"}, typed);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string inbox = prefix.Read("C:\\Tovik\\in.POF");
  for (const Text& t : kTexts) {
    EXPECT_NE(inbox.find("\r\n" + t.stored + "\r\n"), std::string::npos) << t.what;
  }
  if (qen::platform::TerminalSpeaksUtf8()) {
    EXPECT_NE(r.out.find("(not sent: the character U+65E5"), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace tovik::cli
