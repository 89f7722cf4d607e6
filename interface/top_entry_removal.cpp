// Removing the top entry of a queue: the queue file is moved to a swap path, and a new queue file
// holding everything after the top entry is moved in as a whole. Other programs append to the
// queue all the while; none of their entries is lost.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "interface/interface_files.h"
#include "interface/state.h"
#include "platform/error.h"
#include "platform/line_reader.h"
#include "platform/text.h"

namespace tovik::interface {

namespace {

constexpr const char* kInterfaceLog = "VMR_use.log";
// How often a new queue that other programs keep starting is taken in before the remainder is
// simply appended to the one that stands there.
constexpr int kMoveInAttempts = 100;

std::string ReadRest(platform::InputFile& in) {
  std::string content;
  // Sized from the open file at once: a long queue would otherwise be copied as it grows.
  const std::optional<platform::FileStamp> stamp = in.Stamp();
  content.resize(stamp && stamp->size > 0 ? static_cast<size_t>(stamp->size) + 1 : 64 * 1024);
  size_t filled = 0;
  for (;;) {
    if (filled == content.size()) content.resize(content.size() * 2);
    const size_t n = in.Read(content.data() + filled, content.size() - filled);
    if (n == 0) break;
    filled += n;
  }
  content.resize(filled);
  return content;
}

// Whether every line of a text ends in CR LF, its last line included.
bool EveryLineEndsInCrLf(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* const brk = platform::FindLineBreak(p, end);
    if (brk == end || *brk != '\r' || brk + 1 == end || brk[1] != '\n') return false;
    p = brk + 2;
  }
  return true;
}

// The lines of a text, each followed by CR LF.
std::string Lines(std::string_view text) {
  if (EveryLineEndsInCrLf(text)) return std::string(text);  // as our own writers leave it
  std::string lines;
  lines.reserve(text.size() + 2);
  for (std::string_view line : internal::SplitLines(text)) {
    lines.append(line);
    lines += text::kCrLf;
  }
  return lines;
}

// Every line from the second header on, each followed by CR LF: the queue without its top entry.
std::string Remainder(std::string_view content) {
  int headers = 0;
  const char* p = content.data();
  const char* const end = p + content.size();
  while (p < end) {
    const char* const brk = platform::FindLineBreak(p, end);
    if (internal::IsHeader(std::string_view(p, static_cast<size_t>(brk - p))) && ++headers == 2) {
      return Lines(std::string_view(p, static_cast<size_t>(end - p)));
    }
    p = platform::AfterLineBreak(brk, end);
  }
  return std::string();
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string WithLineBreakIfNeeded(const platform::OutputFile& out, const std::string& bytes) {
  return internal::NeedsLineBreak(out.last_byte()) ? std::string(text::kCrLf) + bytes : bytes;
}

}  // namespace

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

  State::Removal removal;
  removal.moved.push_back({s.MoveAside(name, info->stored_name)});
  try {
    s.RebuildQueue(name, info->stored_name, removal);
  } catch (...) {
    if (!removal.in_queue) s.UndoRemoval(name, removal);
    throw;
  }
  const std::string& swap = removal.moved.front().path;
  s.fs.Remove(swap);

  if (s.logging) {
    WriteLog(kInterfaceLog, "Deleted top entry from " + name + "," +
                                internal::Serial(removal.swap_serial) + ", swap " + swap + "," +
                                internal::Serial(removal.queue_serial));
  }
}

std::string InterfaceFiles::State::MoveAside(const std::string& queue,
                                             const std::string& file_name) {
  std::string swap = SwapNameIn(temp_dir, file_name);
  try {
    fs.Rename(queue, swap);
  } catch (const SystemError& e) {
    // The temporary directory often lies on another file system (/tmp on Linux); a swap file
    // beside the queue can always be reached by a rename.
    if (e.reason() != "cross-device") throw;
    swap = SwapNameIn(FolderOf(queue), file_name);
    fs.Rename(queue, swap);
  }
  return swap;
}

void InterfaceFiles::State::RebuildQueue(const std::string& queue, const std::string& file_name,
                                         Removal& removal) {
  auto in = fs.OpenRead(removal.moved.front().path);
  removal.swap_serial = in->serial();
  const std::string content = ReadRest(*in);
  removal.moved.front().taken = content.size();
  std::string written = Remainder(content);

  if (written.empty()) {
    // Creates the empty queue anew, or opens the one another program has started since.
    auto out = fs.OpenAppend(queue);
    removal.queue_serial = out->serial();
    removal.in_queue = true;
  } else {
    // Written beside the queue and moved in as a whole: a program that looks at the queue
    // meanwhile never meets a half-written remainder (whose half line at the end would look
    // like a missing line end, and whose half entry like a whole one).
    std::unique_ptr<platform::OutputFile> staged;
    while (!staged) {
      removal.staging = SwapNameIn(FolderOf(queue), file_name);
      staged = fs.CreateNew(removal.staging);
    }
    removal.queue_serial = staged->serial();
    staged->Write(written);
    staged.reset();
    for (int attempt = 0; attempt < kMoveInAttempts && !removal.in_queue; ++attempt) {
      try {
        fs.Rename(removal.staging, queue);
        removal.staging.clear();
        removal.in_queue = true;
        break;
      } catch (const SystemError& e) {
        if (e.reason() != "target exists") throw;
      }
      // Another program has started a new queue since the move: its entries are taken in
      // behind the remainder, so the queue keeps its order.
      removal.moved.push_back({MoveAside(queue, file_name)});
      const std::string entries = platform::ReadWholeFile(fs, removal.moved.back().path);
      removal.moved.back().taken = entries.size();
      if (!entries.empty()) fs.OpenAppend(removal.staging)->Write(Lines(entries));
    }
    if (!removal.in_queue) {
      const std::string all = platform::ReadWholeFile(fs, removal.staging);
      auto out = fs.OpenAppend(queue);
      out->Write(WithLineBreakIfNeeded(*out, all));
      removal.in_queue = true;
      fs.Remove(removal.staging);
      removal.staging.clear();
    }
  }

  // A writer that opened the queue just before a move appends to the moved file: what arrived
  // there after it was read is copied too, so that it is not deleted with the moved file.
  std::unique_ptr<platform::OutputFile> out;
  auto append = [&](const std::string& bytes) {
    if (bytes.empty()) return;
    if (!out) out = fs.OpenAppend(queue);
    out->Write(bytes);
  };
  for (size_t k = 0; k < removal.moved.size(); ++k) {
    Removal::Moved& moved = removal.moved[k];
    for (;;) {
      auto now = fs.Stat(moved.path);
      if (!now || now->size <= static_cast<int64_t>(moved.taken)) break;
      const std::string all = platform::ReadWholeFile(fs, moved.path);
      if (all.size() <= moved.taken) break;
      const std::string more = all.substr(moved.taken);
      moved.taken = all.size();
      std::string remainder = k == 0 ? Remainder(all) : std::string();
      if (k == 0 && remainder.compare(0, written.size(), written) == 0) {
        append(remainder.substr(written.size()));
        written = std::move(remainder);
      } else {
        // (A first read that ended inside a line gives the line's rest as a line of its own.)
        std::string tail = Lines(more);
        append(tail);
        if (k == 0) written += tail;
      }
    }
  }
  out.reset();
  for (size_t k = 1; k < removal.moved.size(); ++k) fs.Remove(removal.moved[k].path);
}

void InterfaceFiles::State::UndoRemoval(const std::string& queue, const Removal& removal) noexcept {
  try {
    if (!removal.staging.empty() && fs.Exists(removal.staging)) fs.Remove(removal.staging);
  } catch (...) {
    // A stray copy beside the queue; the entries themselves go back below.
  }
  for (const Removal::Moved& moved : removal.moved) {
    try {
      try {
        fs.Rename(moved.path, queue);
        continue;
      } catch (const SystemError&) {
        // A queue file stands there again: append behind it.
      }
      const std::string content = platform::ReadWholeFile(fs, moved.path);
      auto out = fs.OpenAppend(queue);
      out->Write(WithLineBreakIfNeeded(*out, content));
      out.reset();
      fs.Remove(moved.path);
    } catch (...) {
      // These entries stay in their swap file; the caller learns of the first failure.
    }
  }
}

}  // namespace tovik::interface
