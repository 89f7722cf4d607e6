#include "status/status_compactor.h"

#include <string_view>
#include <unordered_set>

#include "platform/error.h"
#include "platform/line_reader.h"
#include "platform/text.h"

namespace tovik::status {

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

  const std::string swap = data_.AllocateSwap(databank_name);
  fs_.Rename(path, swap);
  try {
    // Read again from the swap file: another program may have written since the first look.
    const std::vector<std::string> lines = ReadLines(swap);
    const std::vector<std::string> kept = KeptLines(lines);
    std::string content;
    for (const std::string& line : kept) {
      content += line;
      content += text::kCrLf;
    }
    {
      auto out = fs_.OpenAppend(path);
      // Another program may have appended an entry to the new file already; its entry is newer
      // than ours and stays first. Make sure it ends its line before ours follow.
      if (out->last_byte() != -1 && out->last_byte() != '\n' && out->last_byte() != '\r') {
        out->Write(text::kCrLf);
      }
      out->Write(content);
    }
    fs_.Remove(swap);
    result.lines_dropped = static_cast<int64_t>(lines.size() - kept.size());
  } catch (...) {
    Restore(path, swap);
    throw;
  }
  result.rewritten = true;
  const auto after = fs_.Stat(path);
  result.bytes_after = after ? after->size : 0;
  return result;
}

void StatusCompactor::Restore(const std::string& path, const std::string& swap) {
  try {
    if (!fs_.Exists(swap)) return;
    if (fs_.Exists(path)) fs_.Remove(path);
    fs_.Rename(swap, path);
  } catch (const SystemError& e) {
    throw SystemError("Compact", path,
                      "rewrite failed and the previous content could not be put back; it is "
                      "kept in [" +
                          swap + "]: " + e.reason());
  }
}

}  // namespace tovik::status
