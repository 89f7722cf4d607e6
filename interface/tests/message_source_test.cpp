// The sender line: putting it in front of a text and splitting it off again.
#include <string>
#include <vector>

#include "interface/tests/interface_fixture.h"

namespace qen::interface_files::tests {
namespace {

using MessageSourceTest = InterfaceTest;

TEST_F(MessageSourceTest, AddPutsTheSourceLineInFrontAndReplacesANamelessSource) {
  struct Case {
    std::string source, text, message, source_after;
  };
  const std::vector<Case> cases = {
      {"0.0.0.0", "DO User: hi", "SET SOURCE = 10.0.0.7\r\nDO User: hi", "10.0.0.7"},
      {"", "DO User: hi", "SET SOURCE = 10.0.0.7\r\nDO User: hi", "10.0.0.7"},
      {"   ", "x", "SET SOURCE = 10.0.0.7\r\nx", "10.0.0.7"},
      {" 0.0.0.0 ", "x", "SET SOURCE = 10.0.0.7\r\nx", "10.0.0.7"},
      {"S1", "x", "SET SOURCE = S1\r\nx", "S1"},
      {" S1 ", " x\r\ny ", "SET SOURCE =  S1 \r\n x\r\ny ", " S1 "},  // both as they stand
      {"0.0.0.0", "", "", "0.0.0.0"},  // a blank text leaves the source alone
      {"", "   ", "", ""},
  };
  for (const Case& c : cases) {
    // AddMessageSource may change its first argument, so it gets a copy and the case stays intact
    // for the trace.
    std::string source = c.source;
    EXPECT_EQ(files.AddMessageSource(source, c.text), c.message) << "[" << c.source << "]";
    EXPECT_EQ(source, c.source_after) << "[" << c.source << "]";
  }
}

TEST_F(MessageSourceTest, EmptyLocalIdLeavesTheSourceLineBare) {
  local_id.id = "";
  std::string source = "0.0.0.0";
  EXPECT_EQ(files.AddMessageSource(source, "x"), "SET SOURCE = \r\nx");
  EXPECT_EQ(source, "");
}

// The text after the first line loses its outer blanks first and then one CR LF at each end: " t
// \r\n" becomes "t \r\n", then "t ". A first line without an equals sign is taken whole as the
// source.
TEST_F(MessageSourceTest, SplitTakesTheSourceLineOff) {
  struct Case {
    std::string message;
    SourcedMessage split;
  };
  const std::vector<Case> cases = {
      {"SET SOURCE = S\r\nDO User: hi\r\n", {"S", "DO User: hi"}},
      {"set source = x\r\nhi", {"x", "hi"}},
      {"SET SOURCE = x\r\n", {"x", ""}},
      {"SET SOURCE = a = b\r\n t \r\n", {"a = b", "t "}},
      {"SET SOURCE = x\r\n\r\na\r\nb\r\n\r\n", {"x", "a\r\nb\r\n"}},
      {"SET SOURCE = x\r\n  \r\n\r\na  ", {"x", "\r\na"}},
      // Degenerate first lines stay within the first line.
      {"SET SOURCE = x", {"x", ""}},
      {"SET SOURCE x\r\nhi = there", {"SET SOURCE x", "hi = there"}},
      // Not at the very beginning: not split, the local ID stands in.
      {"Hi\r\nSET SOURCE = x\r\n", {"10.0.0.7", "Hi\r\nSET SOURCE = x\r\n"}},
      {" SET SOURCE = x\r\n", {"10.0.0.7", " SET SOURCE = x\r\n"}},
      {"", {"10.0.0.7", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(files.SplitMessageSource(c.message), c.split) << c.message;
    // The split is also kept in the module, even when the local ID stood in for a missing source
    // line.
    EXPECT_EQ(files.CurrentMessage(), c.split) << c.message;
  }
}

TEST_F(MessageSourceTest, CurrentMessageStartsEmpty) {
  EXPECT_EQ(files.CurrentMessage(), SourcedMessage{});
}

// The argument loses the pairs but keeps its blanks, while the result is trimmed as well: "  a  "
// against "a". Only a whole CR LF counts, and a lone pair is not taken twice.
TEST_F(MessageSourceTest, StripLineBreaksTakesOnePairFromEachEnd) {
  struct Case {
    std::string text, text_after, result;
  };
  const std::vector<Case> cases = {
      {"\r\n  a  \r\n", "  a  ", "a"},
      {"\r\n\r\na\r\n\r\n", "\r\na\r\n", "\r\na\r\n"},
      {"\r\n", "", ""},
      {"\r\n\r\n", "", ""},
      {"a\n", "a\n", "a\n"},
      {"\ra\r", "\ra\r", "\ra\r"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(InterfaceFiles::StripLineBreaks(text), c.result);
    EXPECT_EQ(text, c.text_after);
  }
}

}  // namespace
}  // namespace qen::interface_files::tests
