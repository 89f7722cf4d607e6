#include "databank/entry_finder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/text.h"

namespace qen::databank::internal {
namespace {

// A file in memory that hands out at most `chunk` bytes per read, so lines and line ends fall
// across reads.
class MemoryFile : public platform::InputFile {
 public:
  MemoryFile(std::string text, size_t chunk) : text_(std::move(text)), chunk_(chunk) {}
  int serial() const override { return 1; }
  size_t Read(char* buffer, size_t n) override {
    const size_t got = std::min({n, chunk_, text_.size() - at_});
    std::memcpy(buffer, text_.data() + at_, got);
    at_ += got;
    ++reads;
    return got;
  }
  int reads = 0;
  std::optional<platform::FileStamp> Stamp() override {
    return platform::FileStamp{0, static_cast<int64_t>(text_.size()), 0, 0};
  }

 private:
  std::string text_;
  size_t chunk_;
  size_t at_ = 0;
};

// The plain reading of the format, line by line: the oracle the fast search must agree with.
FoundEntry Reference(const std::string& text, std::string_view key) {
  FoundEntry result;
  size_t start = 0;
  while (start < text.size()) {
    size_t stop = text.find_first_of("\r\n", start);
    if (stop == std::string::npos) stop = text.size();
    const std::string_view line(text.data() + start, stop - start);
    const size_t equals = line.find('=');
    if (equals != std::string_view::npos &&
        text::EqualsIgnoreCase(text::TrimView(line.substr(0, equals)), key)) {
      result.found = true;
      result.line = line;
      result.offset = static_cast<int64_t>(start);
      result.equals = equals;
      return result;
    }
    start = stop + (text.compare(stop, 2, "\r\n") == 0 ? 2 : 1);
  }
  result.bytes_read = static_cast<int64_t>(text.size());
  result.last_byte = text.empty() ? -1 : static_cast<unsigned char>(text.back());
  return result;
}

void ExpectSame(const std::string& text, const std::string& key, size_t buffer_size, size_t chunk) {
  MemoryFile file(text, chunk);
  std::vector<char> buffer(buffer_size);
  const FoundEntry got = FindEntry(file, buffer, key);
  const FoundEntry want = Reference(text, key);
  const std::string where = "key [" + key + "] buffer " + std::to_string(buffer_size) + " chunk " +
                            std::to_string(chunk) + " in [" + text + "]";
  ASSERT_EQ(got.found, want.found) << where;
  if (want.found) {
    EXPECT_EQ(got.offset, want.offset) << where;
    EXPECT_EQ(got.equals, want.equals) << where;
    EXPECT_EQ(got.line, want.line) << where;
  } else {
    EXPECT_EQ(got.bytes_read, want.bytes_read) << where;
    EXPECT_EQ(got.last_byte, want.last_byte) << where;
  }
}

TEST(EntryFinderTest, FindsTheFirstEntryOfAKeyAsTheLineByLineReadingDoes) {
  const std::string long_value(40000, 'v');
  struct Case {
    std::string text;
    std::string key;
  };
  const Case cases[] = {
      {"Key=1\r\nkey=2\r\n", "KEY"},                    // the first one, any letter case
      {"  key  = 1\r\n", "key"},                        // blanks around the key part
      {"a=key=1\r\nkey=2\r\n", "key"},                  // the key inside a value is no key part
      {"xkey=1\r\nkey=2\r\n", "key"},                   // nor is the end of a longer key
      {"key1=1\r\nkey=2\r\n", "key"},                   // nor the start of one
      {"ke y=1\r\nke  y=2\r\nke y =3", "ke y"},         // inner blanks must match exactly
      {"{a=1\r\n[a=2\r\n", "[A"},                       // only letters fold: "{" is not "["
      {"\tkey=1\r\nkey=2", "key"},                      // a tab is no blank
      {"key\r\n=1\r\nkey=2", "key"},                    // a line break between key and "="
      {"a=1\rkey=2\nb=3", "key"},                       // CR and LF alone end lines too
      {"a=1\r\n\r\n = blank\r\n", ""},                  // the blank key part
      {"key=last line without its break", "key"},       //
      {"a=1\r\nb=2", "missing"},                        // not found: length and last byte
      {"a=1\r\nb=2\r\n", "missing"},                    //
      {"", "key"},                                      //
      {"a=" + long_value + "\r\nkey=2\r\n", "key"},     // a line longer than any buffer
      {std::string(70, ' ') + "key = far\r\n", "key"},  // the key behind many blanks
  };
  for (const Case& c : cases) {
    for (size_t buffer_size : {8, 16, 37, 16 * 1024}) {
      for (size_t chunk : {1, 5, 64 * 1024}) ExpectSame(c.text, c.key, buffer_size, chunk);
    }
  }
}

TEST(EntryFinderTest, AgreesWithTheLineByLineReadingOnRandomFiles) {
  // Few distinct characters, so that keys, blanks, "=" and line ends collide often.
  const std::string alphabet = "kKeE y=\r\n=a";
  const std::vector<std::string> keys = {"k", "ke", "KE", "key", "e k", "kkk", "a", "ey", ""};
  std::mt19937 random(20261212);
  for (int round = 0; round < 3000; ++round) {
    std::string text(random() % 120, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    const std::string& key = keys[random() % keys.size()];
    const size_t buffer_size = 8 + random() % 40;
    const size_t chunk = 1 + random() % 50;
    ExpectSame(text, key, buffer_size, chunk);
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(EntryFinderTest, EndsAtAKnownSizeWithoutAReadThatFindsNothing) {
  std::vector<char> buffer(16 * 1024);
  MemoryFile whole("a=1\r\nb=2\r\n", 64 * 1024);
  const FoundEntry missing = FindEntry(whole, buffer, "c", 10);
  EXPECT_FALSE(missing.found);
  EXPECT_EQ(missing.bytes_read, 10);
  EXPECT_EQ(whole.reads, 1);
  MemoryFile unknown("a=1\r\nb=2\r\n", 64 * 1024);
  EXPECT_FALSE(FindEntry(unknown, buffer, "c").found);
  EXPECT_EQ(unknown.reads, 2);
  MemoryFile last_line("a=1\r\nc=3", 64 * 1024);  // the last line, unterminated, still counts
  EXPECT_TRUE(FindEntry(last_line, buffer, "c", 8).found);
}

}  // namespace
}  // namespace qen::databank::internal
