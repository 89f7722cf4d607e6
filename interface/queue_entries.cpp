// Queue entries: appending one, reading the top one, removing the top one through a swap file.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "interface/interface_files.h"
#include "interface/state.h"
#include "platform/error.h"
#include "platform/line_reader.h"
#include "platform/text.h"

namespace tovik::interface {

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
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

}  // namespace internal

namespace {

using internal::IsHeader;

constexpr const char* kInterfaceLog = "VMR_use.log";

std::string Serial(int serial) { return " " + std::to_string(serial); }

// A file whose last byte is no line end (written by another tool) would join the next line to
// its last one.
bool NeedsLineBreak(int last_byte) {
  return last_byte >= 0 && last_byte != '\r' && last_byte != '\n';
}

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

std::string ReadRest(platform::InputFile& in) {
  std::string content;
  char buffer[64 * 1024];
  for (size_t n; (n = in.Read(buffer, sizeof buffer)) > 0;) content.append(buffer, n);
  return content;
}

// Every line from the second header on, each followed by CR LF: the queue without its top entry.
std::string Remainder(std::string_view content) {
  std::string remainder;
  int headers = 0;
  for (std::string_view line : internal::SplitLines(content)) {
    if (headers < 2 && IsHeader(line)) ++headers;
    if (headers < 2) continue;
    remainder.append(line);
    remainder += text::kCrLf;
  }
  return remainder;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

void InterfaceFiles::WriteEntry(std::string& name, const std::string& text) {
  State& s = *state_;
  if (text::Trim(text).empty() || text::Trim(name).empty()) return;
  name = ResolveInterfacePath(name);
  std::string header = std::string(kEntryHeader) + TimeStamp();

  // Header and body go out in one write, so a reader never meets a header without its body.
  auto out = s.fs.OpenAppend(name);
  std::string bytes;
  if (NeedsLineBreak(out->last_byte())) bytes += text::kCrLf;
  bytes += header;
  bytes += text::kCrLf;
  bytes += GuardBodyLines(text);
  bytes += text::kCrLf;
  out->Write(bytes);
  int serial = out->serial();
  out.reset();

  if (s.logging) {
    WriteLog(kInterfaceLog, "Wrote down (" + name + "," + Serial(serial) +
                                "):" + std::string(text::kCrLf) + " " + header + "| " + text);
  }
}

std::string InterfaceFiles::ReadEntry(std::string& name) { return ReadTopEntry(name).Text; }

TopEntry InterfaceFiles::ReadTopEntry(std::string& name) {
  State& s = *state_;
  TopEntry top;
  if (text::Trim(name).empty()) return top;
  name = ResolveInterfacePath(name);
  auto info = s.fs.Stat(name);
  if (!info || info->size == 0) return top;

  auto in = s.fs.OpenRead(name);
  platform::LineReader reader(*in);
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
  int serial = in->serial();
  in.reset();

  if (s.logging && !top.Text.empty()) {
    WriteLog(kInterfaceLog, "Read (" + name + "," + Serial(serial) + "): [" + top.Text + "]");
  }
  return top;
}

std::string InterfaceFiles::NewSwapName(const std::string& path) {
  State& s = *state_;
  auto info = s.fs.Stat(path);
  return s.SwapNameIn(s.temp_dir, info ? info->stored_name : std::string());
}

std::string InterfaceFiles::State::SwapNameIn(const std::string& folder,
                                              const std::string& file_name) {
  for (uint32_t n = 1;; ++n) {
    float fraction = random.Next();
    auto r = static_cast<uint32_t>(text::RoundHalfEven(fraction * 4095.0f));
    std::string candidate =
        folder + "\\VMR." + file_name + "." + internal::Hex(n) + "." + internal::Hex(r) + ".TMP";
    if (!fs.Exists(candidate)) return candidate;
  }
}

void InterfaceFiles::DeleteTopEntry(std::string& name) {
  State& s = *state_;
  s.random.Seed(s.clock.SecondsSinceMidnight());
  name = ResolveInterfacePath(name);
  auto info = s.fs.Stat(name);
  if (!info || info->size == 0) return;

  std::string swap = NewSwapName(name);
  try {
    s.fs.Rename(name, swap);
  } catch (const SystemError& e) {
    // The temporary directory often lies on another file system (/tmp on Linux); a swap file
    // beside the queue can always be reached by a rename.
    if (e.reason() != "cross-device") throw;
    swap = s.SwapNameIn(FolderOf(name), info->stored_name);
    s.fs.Rename(name, swap);
  }

  int swap_serial = 0;
  int queue_serial = 0;
  bool remainder_written = false;
  try {
    auto in = s.fs.OpenRead(swap);
    swap_serial = in->serial();
    // Opened for appending: entries that other programs put into a new queue file since the
    // move stay in front of the remainder.
    auto out = s.fs.OpenAppend(name);
    queue_serial = out->serial();
    std::string content = ReadRest(*in);
    std::string written = Remainder(content);
    if (!written.empty()) {
      out->Write(NeedsLineBreak(out->last_byte()) ? std::string(text::kCrLf) + written : written);
    }
    remainder_written = true;

    // A writer that opened the queue just before the move appends to the swap file: copy what
    // arrived there after the first read, so that it is not deleted with the swap file.
    for (;;) {
      auto now = s.fs.Stat(swap);
      if (!now || now->size <= static_cast<int64_t>(content.size())) break;
      std::string all = platform::ReadWholeFile(s.fs, swap);
      if (all.size() <= content.size()) break;
      std::string more = all.substr(content.size());
      content = std::move(all);
      std::string remainder = Remainder(content);
      std::string tail;
      if (remainder.compare(0, written.size(), written) == 0) {
        tail = remainder.substr(written.size());
        written = std::move(remainder);
      } else {
        for (std::string_view line : internal::SplitLines(more)) {
          tail.append(line);
          tail += text::kCrLf;
        }
        written += tail;
      }
      if (!tail.empty()) out->Write(tail);
    }
  } catch (...) {
    // Nothing of the remainder reached the queue: put the whole swap content back.
    if (!remainder_written) s.RestoreQueue(name, swap);
    throw;
  }
  s.fs.Remove(swap);

  if (s.logging) {
    WriteLog(kInterfaceLog, "Deleted top entry from " + name + "," + Serial(swap_serial) +
                                ", swap " + swap + "," + Serial(queue_serial));
  }
}

void InterfaceFiles::State::RestoreQueue(const std::string& queue,
                                         const std::string& swap) noexcept {
  try {
    try {
      fs.Rename(swap, queue);
      return;
    } catch (const SystemError&) {
      // A queue file stands there again (ours or another program's): append behind it.
    }
    std::string content = platform::ReadWholeFile(fs, swap);
    auto out = fs.OpenAppend(queue);
    out->Write(NeedsLineBreak(out->last_byte()) ? std::string(text::kCrLf) + content : content);
    out.reset();
    fs.Remove(swap);
  } catch (...) {
    // The entries stay in the swap file; the caller learns of the first failure.
  }
}

}  // namespace tovik::interface
