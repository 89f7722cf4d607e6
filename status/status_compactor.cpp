#include "status/status_compactor.h"

#include <string_view>
#include <unordered_set>

#include <qen/error.h>
#include "common/text.h"
#include "platform/line_reader.h"

namespace qen::status {

std::vector<std::string> StatusCompactor::KeptLines(const std::vector<std::string>& lines) {
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;  // keys trimmed and upper-cased
  for (const std::string& line : lines) {
    if (line.find('=') == std::string::npos) continue;
    // Only the first entry of a key decides its answer, blank or not.
    if (!seen.insert(text::ToUpper(databank::Databank::KeyOfLine(line))).second) continue;
    if (databank::Databank::ValueOfLine(line).empty()) continue;
    kept.push_back(line);
  }
  return kept;
}

std::vector<std::string> StatusCompactor::ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  auto file = fs_.OpenRead(path);
  platform::LineReader reader(*file);
  std::string_view line;
  while (reader.Next(line)) lines.emplace_back(line);
  return lines;
}

CompactionResult StatusCompactor::Compact(const std::string& databank_name) {
  CompactionResult result;
  const std::string path = data_.ResolveDatabankPath(databank_name);
  const auto before = fs_.Stat(path);
  if (!before) return result;
  result.bytes_before = result.bytes_after = before->size;
  {
    const std::vector<std::string> lines = ReadLines(path);
    if (KeptLines(lines).size() == lines.size()) return result;
  }

  // The engine's own guarded rewrite, given the rule of which lines to keep; it reads the
  // content again once it holds the swap file, since another program may have written since.
  int64_t dropped = 0;
  const bool done = data_.RewriteDatabank(databank_name, [&](std::string_view old) {
    std::vector<std::string> lines;
    const char* p = old.data();
    const char* end = p + old.size();
    while (p < end) {
      const char* brk = platform::FindLineBreak(p, end);
      lines.emplace_back(p, brk);
      p = platform::AfterLineBreak(brk, end);
    }
    const std::vector<std::string> kept = KeptLines(lines);
    dropped = static_cast<int64_t>(lines.size() - kept.size());
    std::string content;
    for (const std::string& line : kept) {
      content += line;
      content += text::kCrLf;
    }
    return content;
  });
  if (!done) return result;
  result.rewritten = true;
  result.lines_dropped = dropped;
  const auto after = fs_.Stat(path);
  result.bytes_after = after ? after->size : 0;
  return result;
}

}  // namespace qen::status
