// Line reading: every kind of line end, block boundaries anywhere, exact offsets.
#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "platform/line_reader.h"

namespace qen::platform {
namespace {

// An input file over a text, giving at most `chunk` bytes per read.
class TextFile : public InputFile {
 public:
  TextFile(std::string text, size_t chunk) : text_(std::move(text)), chunk_(chunk) {}
  int serial() const override { return 1; }
  size_t Read(char* buffer, size_t n) override {
    // At most n, chunk and the bytes still left are given, so pos_ never passes the end of the
    // text and every read from there on returns 0. With a chunk of 1 or 3 most reads come back
    // short, which the reader must not take for the end.
    const size_t count = std::min({n, chunk_, text_.size() - pos_});
    std::memcpy(buffer, text_.data() + pos_, count);
    pos_ += count;
    return count;
  }
  std::optional<FileStamp> Stamp() override {
    return FileStamp{0, static_cast<int64_t>(text_.size()), 0, 0};
  }

 private:
  std::string text_;
  size_t chunk_;
  size_t pos_ = 0;
};

// One expected or found line: its text without the line end, the byte offset of its first
// character, and the length of its end: 2 for CR LF, 1 for a lone CR or LF, 0 when the text stops
// without one.
struct Line {
  std::string text;
  int64_t offset;
  int terminator;
  bool operator==(const Line&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Line& l) {
  return out << "{" << ::testing::PrintToString(l.text) << ", " << l.offset << ", " << l.terminator
             << "}";
}

// Each view is copied into a string before Next is called again, so the collected lines do not
// depend on how long the reader keeps the bytes behind it.
std::vector<Line> ReadAll(const std::string& text, size_t block, size_t chunk) {
  TextFile file(text, chunk);
  LineReader reader(file, block);
  std::vector<Line> lines;
  std::string_view line;
  while (reader.Next(line)) {
    lines.push_back({std::string(line), reader.offset(), reader.terminator_length()});
  }
  EXPECT_FALSE(reader.Next(line)) << "stays at the end";
  return lines;
}

TEST(LineReaderTest, SplitsAtEveryKindOfLineEndWhateverTheBlockSize) {
  struct Case {
    std::string text;
    std::vector<Line> lines;
  };
  // In "x\r\r\ny\n\rz" the first CR ends x alone because another CR follows; the second pairs with
  // the LF as an empty line at 2. LF then CR is no pair: y ends at its LF and the CR ends an empty
  // line at 6. A line end closing the text starts no further line. The NUL case passes its length,
  // 10, since the string would otherwise stop at the NUL.
  const Case cases[] = {
      {"", {}},
      {"\r\n", {{"", 0, 2}}},
      {"a\r\nb\r\n", {{"a", 0, 2}, {"b", 3, 2}}},
      {"a\rb\r", {{"a", 0, 1}, {"b", 2, 1}}},
      {"a\nb\n", {{"a", 0, 1}, {"b", 2, 1}}},
      {"no end", {{"no end", 0, 0}}},
      {"a\r\nlast", {{"a", 0, 2}, {"last", 3, 0}}},
      {"x\r\r\ny\n\rz", {{"x", 0, 1}, {"", 2, 2}, {"y", 4, 1}, {"", 6, 1}, {"z", 7, 0}}},
      {"\n\n\r\n", {{"", 0, 1}, {"", 1, 1}, {"", 2, 2}}},
      {"key = value\r\nlonger line of text here\nend\r",
       {{"key = value", 0, 2}, {"longer line of text here", 13, 1}, {"end", 38, 1}}},
      {std::string("nul\0byte\r\n", 10), {{std::string("nul\0byte", 8), 0, 2}}},
  };
  for (const Case& k : cases) {
    for (size_t block : {1, 2, 3, 4, 7, 64 * 1024}) {
      for (size_t chunk : {1, 3, 1 << 20}) {
        EXPECT_EQ(ReadAll(k.text, block, chunk), k.lines)
            << ::testing::PrintToString(k.text) << " block " << block << " chunk " << chunk;
      }
    }
  }
}

TEST(LineReaderTest, CrLfSplitAcrossBlocksIsOneLineEnd) {
  // The CR is the last byte of the first block, the LF the first of the next.
  EXPECT_EQ(ReadAll("abc\r\ndef", 4, 4), (std::vector<Line>{{"abc", 0, 2}, {"def", 5, 0}}));
  // A CR that fills the block with nothing after it still ends its line, with length 1; in the
  // next check the byte after it is no LF and must stay as the start of "def".
  EXPECT_EQ(ReadAll("abc\r", 4, 4), (std::vector<Line>{{"abc", 0, 1}}));
  EXPECT_EQ(ReadAll("abc\rdef", 4, 4), (std::vector<Line>{{"abc", 0, 1}, {"def", 4, 0}}));
}

// The text comes to 150,685 bytes, so even the 64 KiB blocks have to be refilled. Lengths run from
// 1 to 97 and the ends take turns in threes, so all 291 pairings of length and end occur.
TEST(LineReaderTest, LongFilesKeepExactOffsets) {
  std::string text;
  std::vector<Line> expected;
  const char* ends[] = {"\r\n", "\r", "\n"};
  for (int i = 0; i < 3000; ++i) {  // lines never empty: a CR then an empty LF line is CR LF
    const std::string line(static_cast<size_t>(1 + i % 97), static_cast<char>('a' + i % 26));
    // The size of the text before the line is added is the offset at which the line starts.
    expected.push_back(
        {line, static_cast<int64_t>(text.size()), static_cast<int>(std::strlen(ends[i % 3]))});
    text += line + ends[i % 3];
  }
  EXPECT_EQ(ReadAll(text, 1024, 1000), expected);
  EXPECT_EQ(ReadAll(text, 64 * 1024, 1 << 20), expected);
}

// The whole-buffer check against one line at a time, with every kind of line end placed on
// every side of the 16-byte blocks the check works in.
TEST(LineReaderTest, EveryLineEndsInCrLfWhereverTheLineEndsFall) {
  // The plain rule the fast check must agree with: each break found has to be a CR with an LF
  // right behind it. A last line without an end gives false, an empty text true. brk + 1 is
  // compared with end before brk[1] is read, so a closing CR does not lead past the text.
  auto line_by_line = [](const std::string& text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
      const char* const brk = FindLineBreak(p, end);
      if (brk == end || *brk != '\r' || brk + 1 == end || brk[1] != '\n') return false;
      p = brk + 2;
    }
    return true;
  };
  const std::vector<std::string> tails = {"",      "\r\n",    "\n",      "\r",    "a",
                                          "a\r\n", "a\r\r\n", "a\n\r\n", "\r\na", "a\rb\r\n"};
  // The lead moves the first CR LF over the block edges: with no head and 15 x's, the CR is byte
  // 15 and the LF byte 16. The y's, 0 to 16 of them, shift the tail separately.
  for (size_t lead = 0; lead < 40; ++lead) {
    for (const std::string& tail : tails) {
      // Either non-empty head makes the answer false from the first byte, even before a CR LF at
      // lead 0, so a break at the very start must not be overlooked.
      for (const std::string& head : {std::string(), std::string("\n"), std::string("\r")}) {
        std::string text = head + std::string(lead, 'x') + "\r\n" + std::string(lead % 17, 'y');
        text += tail;
        EXPECT_EQ(EveryLineEndsInCrLf(text.data(), text.data() + text.size()), line_by_line(text))
            << lead << " [" << head << "][" << tail << "]";
      }
    }
  }
  const std::string empty;
  EXPECT_TRUE(EveryLineEndsInCrLf(empty.data(), empty.data()));
}

}  // namespace
}  // namespace qen::platform
