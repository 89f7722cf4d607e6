// Queue entries: the entry format, appending an entry and reading the top one.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qen/error.h>
#include <qen/interface_files.h>
#include "common/text.h"
#include "interface/internal/interface_state.h"
#include "platform/late_writes.h"
#include "platform/line_reader.h"

namespace qen::interface_files {

namespace internal {

std::string Hex(uint32_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[value % 16]);
    value /= 16;
  } while (value != 0);
  return digits;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* const brk = platform::FindLineBreak(p, end);
    lines.emplace_back(p, static_cast<size_t>(brk - p));
    p = platform::AfterLineBreak(brk, end);
  }
  return lines;
}

// Built by appending: GCC 12 warns falsely (-Wrestrict) about a literal + std::to_string.
std::string Serial(int serial) {
  std::string text(1, ' ');
  text += std::to_string(serial);
  return text;
}

bool NeedsLineBreak(int last_byte) {
  return last_byte >= 0 && last_byte != '\r' && last_byte != '\n';
}

}  // namespace internal

namespace {

using internal::IsHeader;
using internal::Serial;

constexpr const char* kInterfaceLog = "VMR_use.log";

// The text as body lines: a line that begins with "---" gets one blank in front, so that it can
// never be taken for the header of a (forged) entry of its own.
std::string GuardBodyLines(const std::string& text) {
  std::string body;
  body.reserve(text.size() + 8);
  bool line_start = true;
  for (size_t i = 0; i < text.size(); ++i) {
    if (line_start && text.compare(i, 3, "---") == 0) body += ' ';
    char c = text[i];
    body += c;
    line_start = c == '\r' || c == '\n';
  }
  return body;
}

// The top entry of the queue, as ReadTopEntry gives it; length: the bytes read, the file's whole
// length when no entry follows the top one. Gives the file serial it was read under.
int ReadTop(platform::FileSystem& fs, const std::string& name, TopEntry& top, int64_t& length) {
  auto in = fs.OpenRead(name);
  in->WaitForAppends();  // an entry being appended is read whole, once it is
  // The top entry is mostly a few lines: a small block spares reading (and clearing) 64 KB of
  // a long queue on every poll; a longer entry takes more blocks.
  constexpr size_t kTopEntryBlock = 4096;
  platform::LineReader reader(*in, kTopEntryBlock);
  bool header_seen = false;
  for (std::string_view line; reader.Next(line);) {
    if (IsHeader(line)) {
      if (header_seen) {
        top.NextFollows = true;
        break;
      }
      header_seen = true;
      top.Header = line;
      continue;
    }
    top.Text.append(line);
    top.Text += text::kCrLf;
  }
  length = reader.bytes_read();
  return in->serial();
}

}  // namespace

bool InterfaceFiles::State::OnSharedFolder(const std::string& queue) {
  const auto known = shared_queues.find(queue);
  if (known != shared_queues.end()) return known->second;
  const bool shared = fs.IsShared(queue);
  if (shared_queues.size() >= 64) shared_queues.clear();  // a program of many queues
  shared_queues.emplace(queue, shared);
  return shared;
}

WriteOutcome InterfaceFiles::WriteEntry(std::string& name, const std::string& text) {
  State& s = *state_;
  if (text::Trim(name).empty()) return WriteOutcome::Refused("a blank name names no queue");
  if (text::Trim(text).empty()) return WriteOutcome::Refused("a blank text makes no entry");
  name = ResolveInterfacePath(name);
  std::string header = std::string(kEntryHeader) + TimeStamp();

  // Header and body go out in one write, so a reader never meets a header without its body; the
  // line end in front that a file left unterminated needs is decided at the moment of the write.
  std::string bytes;
  bytes += header;
  bytes += text::kCrLf;
  const std::string body = GuardBodyLines(text);
  bytes += body;
  bytes += text::kCrLf;
  const int serial = s.fs.AppendLines(name, bytes, s.FullDurability());

  if (s.logging) {
    WriteLog(kInterfaceLog, "Wrote down (" + name + "," + Serial(serial) +
                                "):" + std::string(text::kCrLf) + " " + header + "| " + text);
  }
  if (body.size() != text.size()) {
    return WriteOutcome::Written(
        "a line that began with \"---\" was written with a blank in front, so that it cannot "
        "begin an entry of its own");
  }
  return WriteOutcome::Written();
}

WriteOutcome InterfaceFiles::WriteEntry(std::string_view name, const std::string& text) {
  std::string path(name);
  return WriteEntry(path, text);
}

std::string InterfaceFiles::ReadEntry(std::string_view name) {
  std::string path(name);
  return ReadEntry(path);
}

TopEntry InterfaceFiles::ReadTopEntry(std::string_view name) {
  std::string path(name);
  return ReadTopEntry(path);
}

void InterfaceFiles::DeleteTopEntry(std::string_view name) {
  std::string path(name);
  DeleteTopEntry(path);
}

int64_t InterfaceFiles::CountEntries(std::string_view name) {
  if (text::TrimView(name).empty()) return 0;
  const std::string path = ResolveInterfacePath(std::string(name));
  if (!state_->fs.Exists(path)) return 0;
  const std::string content = platform::ReadWholeFile(state_->fs, path);
  int64_t count = 0;
  for (const char *p = content.data(), *end = p + content.size(); p < end;) {
    const char* brk = platform::FindLineBreak(p, end);
    if (std::string_view(p, static_cast<size_t>(brk - p)).starts_with("---")) ++count;
    p = platform::AfterLineBreak(brk, end);
  }
  return count;
}

std::string InterfaceFiles::ReadEntry(std::string& name) { return ReadTopEntry(name).Text; }

TopEntry InterfaceFiles::ReadTopEntry(std::string& name) {
  State& s = *state_;
  TopEntry top;
  if (text::Trim(name).empty()) return top;
  name = ResolveInterfacePath(name);
  s.RecoverOnce(name);
  s.TakeInLateFilesAlone(name);
  auto info = s.fs.Stat(name);
  if (!info || info->size == 0) return top;

  int64_t length = 0;
  int serial = ReadTop(s.fs, name, top, length);
  // The top entry is the last of the queue: on a shared folder another computer may be writing
  // it still (a write shows there a page at a time, and no lock crosses computers). It counts
  // once the file has stood still for a moment.
  if (!top.NextFollows && !top.Header.empty() && s.OnSharedFolder(name)) {
    for (double waited = 0; waited < platform::kStillnessLimit;
         waited += platform::kStillnessPause) {
      s.clock.Sleep(platform::kStillnessPause);
      const std::optional<platform::FileStamp> now = s.fs.Stamp(name);
      if (!now || now->size == length) break;
      top = TopEntry();
      serial = ReadTop(s.fs, name, top, length);
      if (top.NextFollows) break;
    }
  }

  if (s.logging && !top.Text.empty()) {
    WriteLog(kInterfaceLog, "Read (" + name + "," + Serial(serial) + "): [" + top.Text + "]");
  }
  return top;
}

}  // namespace qen::interface_files
