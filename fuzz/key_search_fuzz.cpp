// The key search of the databank engine against a plain walk line by line: the same line found
// (or none), whatever the file holds, the key, the block sizes the file is read in, and the size
// of the search buffer it starts with.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qen/error.h>
#include "common/text.h"
#include "databank/entry_finder.h"
#include "fuzz/fuzz_platform.h"

namespace {

class MemoryFile : public qen::platform::InputFile {
 public:
  MemoryFile(std::string_view bytes, size_t chunk) : bytes_(bytes), chunk_(chunk) {}
  int serial() const override { return 1; }
  size_t Read(char* buffer, size_t n) override {
    // A read is cut to the chunk size and to what is left, so callers see short reads before the
    // end, and 0 only there if they asked for bytes.
    n = std::min({n, chunk_, bytes_.size() - at_});
    std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    return n;
  }
  std::optional<qen::platform::FileStamp> Stamp() override {
    qen::platform::FileStamp stamp;
    stamp.size = static_cast<int64_t>(bytes_.size());
    return stamp;
  }

 private:
  std::string_view bytes_;
  size_t chunk_;
  size_t at_ = 0;
};

char Fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// The reference answer: the first line whose trimmed text before its first '=' equals the key,
// ignoring ASCII case. In "a=1\r\nB=2" the key "b" gives "B=2". The view returned points into
// content, which must outlive it.
std::optional<std::string_view> FirstLineOfKey(std::string_view content, std::string_view key) {
  size_t pos = 0;
  while (pos < content.size()) {
    size_t end = content.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = content.size();
    const std::string_view line = content.substr(pos, end - pos);
    const size_t equals = line.find('=');
    if (equals != std::string_view::npos) {
      const std::string_view part = qen::text::TrimView(line.substr(0, equals));
      if (part.size() == key.size() &&
          std::equal(part.begin(), part.end(), key.begin(),
                     [](char a, char b) { return Fold(a) == Fold(b); })) {
        return line;
      }
    }
    // CR LF counts as one line end; a lone CR or LF ends a line too.
    if (end < content.size() && content[end] == '\r' && end + 1 < content.size() &&
        content[end + 1] == '\n') {
      ++end;
    }
    pos = end + 1;
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  tovik::fuzz::Input input(bytes, size);
  const uint8_t how = input.Byte();
  std::string key = input.Text(12);
  // No key part of a line can hold these characters. Trimming comes afterwards because erasing can
  // expose blanks: "= a" becomes " a", then "a".
  std::erase_if(key, [](char c) { return c == '=' || c == '\r' || c == '\n'; });
  key = qen::text::Trim(key);
  const std::string content = input.Rest();

  // The low bits of how pick the setup: 7 gives chunks of 8 bytes, a 16-byte buffer and the size
  // passed as known. The added 1 keeps the chunk above 0, which would read as end of file, even
  // for empty content.
  MemoryFile file(content, how & 1 ? 1 + how % 29 : content.size() + 1);
  std::vector<char> buffer(how & 2 ? 16 + how % 7 : 0);
  const int64_t known = how & 4 ? static_cast<int64_t>(content.size()) : -1;
  const qen::databank::internal::FoundEntry found =
      qen::databank::internal::FindEntry(file, buffer, key, known);
  const std::optional<std::string_view> expected = FirstLineOfKey(content, key);
  if (found.found != expected.has_value()) __builtin_trap();
  if (found.found) {
    if (found.line != *expected) __builtin_trap();
    if (content.substr(static_cast<size_t>(found.offset), found.line.size()) != found.line) {
      __builtin_trap();
    }
    if (found.line[found.equals] != '=' || found.line.find('=') != found.equals) __builtin_trap();
  } else if (found.bytes_read != static_cast<int64_t>(content.size()) ||
             found.last_byte !=
                 (content.empty() ? -1 : static_cast<unsigned char>(content.back()))) {
    // A miss must have read the whole content and report its last byte, or -1 when empty; the
    // unsigned cast keeps a final 0xFF (255) apart from that -1.
    __builtin_trap();
  }
  return 0;
}
