// Swap files: the name that guards a databank's whole-file rewrite, the wait for another
// writer's swap file, and the rewrite itself with its recovery.
#include <cmath>
#include <string>
#include <unordered_map>

#include "databank/databank.h"
#include "databank/lines.h"
#include "databank/state.h"
#include "platform/error.h"
#include "platform/line_reader.h"
#include "platform/text.h"

namespace tovik::databank {

namespace {

// Pause between two checks for the swap file: short against the 1 s and 7 s thresholds, long
// enough that a wait does not keep a processor busy.
constexpr double kSwapPoll = 0.02;
constexpr double kNoticeInterval = 1.0;
constexpr double kStaleAfter = 7.0;
// How often a rewrite takes a new swap name after losing the race for it.
constexpr int kMaxSwapRaces = 100;
// How often a rename that fails for another reason is tried again.
constexpr int kHeldTries = 3;

// Seconds from then to now on the seconds-since-midnight timer. A reading that went back by
// more than half a day passed midnight.
double Elapsed(double then, double now) {
  double d = now - then;
  if (d < -43200.0) d += 86400.0;
  return d;
}

// The folder word of a path: the name of the folder that holds the file; "Root" when there is
// none or when the file lies directly in a drive's root (a colon may not stand in a file name).
std::string FolderWord(const std::string& path) {
  const size_t last = path.rfind('\\');
  if (last == std::string::npos) return "Root";
  const size_t before = last == 0 ? std::string::npos : path.rfind('\\', last - 1);
  const size_t start = before == std::string::npos ? 0 : before + 1;
  std::string word = path.substr(start, last - start);
  if (word.empty() || word.find(':') != std::string::npos) return "Root";
  return word;
}

}  // namespace

std::string Databank::State::SwapPathWith(const std::string& name, const std::string& path,
                                          const std::string& file_name) {
  std::string word;
  if (name == kRootDatabank) {
    word = "Root";
  } else if (name.find('\\') != std::string::npos) {
    word = FolderWord(name);
  } else {
    // A bare name lies in the run path; its folder is the run path's last folder.
    word = FolderWord(path);
  }
  return temp_dir + "\\DSP." + word + "." + file_name + ".TMP";
}

std::string Databank::State::SwapPath(const std::string& name) {
  const std::string path = self.ResolveDatabankPath(name);
  std::string file_name;
  if (!path.empty() && !internal::EndsWithBackslash(path)) {
    if (auto info = fs.Stat(path)) file_name = info->stored_name;
  }
  return SwapPathWith(name, path, file_name);
}

void Databank::State::WaitForSwap(const std::string& name, const std::string& swap) {
  bool found = false;
  double wait_start = 0;
  bool noticed = false;
  double last_notice = 0;
  while (fs.Exists(swap)) {
    const double now = clock.SecondsSinceMidnight();
    if (!found) {
      found = true;
      wait_start = now;
    }
    if (!noticed || std::fabs(Elapsed(last_notice, now)) > kNoticeInterval) {
      Log("!!! Swap conflict [" + swap + "] Waiting...");
      noticed = true;
      last_notice = std::nearbyint(now);
    }
    if (Elapsed(wait_start, now) > kStaleAfter) {
      // The rewrite that made it broke off: its content goes back into the databank first.
      const std::string path = self.ResolveDatabankPath(name);
      if (path.empty() || internal::EndsWithBackslash(path)) {
        fs.Remove(swap);
      } else {
        PutBackSwap(path, swap);
      }
      self.WriteDatabankLog("!!! Swap conflict [" + swap + "] TIMEOUT. File removed.");
      // A swap file that appears afterwards belongs to a new rewrite and gets its own wait.
      found = false;
      continue;
    }
    clock.Sleep(kSwapPoll);
  }
}

std::string Databank::AllocateSwap(const std::string& name) {
  State& s = *state_;
  const std::string swap = s.SwapPath(name);
  s.WaitForSwap(name, swap);
  s.Log("Database [" + name + "] ==>> allocated swap [" + swap + "]");
  return swap;
}

void Databank::State::PutBackSwap(const std::string& path, const std::string& swap) {
  if (!fs.Exists(path)) {
    try {
      fs.Rename(swap, path);
      return;
    } catch (const SystemError& e) {
      // Re-created meanwhile, or on another file system: merge the lines instead.
      if (e.reason() != "target exists" && e.reason() != "cross-device") throw;
    }
  }
  // Lines of the databank, counted, so that each line of the swap file is put back only as
  // often as the databank lacks it.
  std::unordered_map<std::string, int> present;
  if (fs.Exists(path)) {
    std::unique_ptr<platform::InputFile> in = fs.OpenRead(path);
    platform::LineReader reader(*in, internal::kScanBlock);
    std::string_view line;
    while (reader.Next(line)) ++present[std::string(line)];
  }
  std::string missing;
  bool any_missing = false;
  {
    std::unique_ptr<platform::InputFile> in = fs.OpenRead(swap);
    platform::LineReader reader(*in, internal::kScanBlock);
    std::string_view line;
    while (reader.Next(line)) {
      auto it = present.find(std::string(line));
      if (it != present.end() && it->second > 0) {
        --it->second;
        continue;
      }
      if (any_missing) missing += text::kCrLf;
      missing += line;
      any_missing = true;
    }
  }
  if (any_missing) AppendLines(path, missing);
  fs.Remove(swap);
}

namespace {

// Moves the databank aside by copying when the swap folder lies on another file system. Gives
// false when the swap name was taken or the databank changed during the copy (try again).
bool CopyAside(platform::FileSystem& fs, const std::string& path, const std::string& swap) {
  std::unique_ptr<platform::OutputFile> out = fs.CreateNew(swap);
  if (!out) return false;
  try {
    const auto before = fs.Stat(path);
    const std::string content = platform::ReadWholeFile(fs, path);
    out->Write(content);
    out.reset();
    const auto after = fs.Stat(path);
    if (!before || !after || !(before->stamp == after->stamp)) {
      fs.Remove(swap);
      return false;
    }
    fs.Remove(path);
  } catch (...) {
    out.reset();
    if (fs.Exists(path)) fs.Remove(swap);
    throw;
  }
  return true;
}

}  // namespace

Databank::State::Rewrite Databank::State::RewriteThroughSwap(
    const std::string& name, const std::string& path, std::string& swap,
    const std::function<bool(std::string_view)>& keep, const std::string& new_line) {
  int held_tries = 0;
  for (int race = 0;; ++race) {
    if (race > kMaxSwapRaces) throw SystemError("Rename", path, "swap file name kept being taken");
    if (!fs.Exists(path)) {
      // Missing for a moment while another writer has moved it aside: that writer's swap file
      // carries the file's name. Wait for it rather than take the databank for absent.
      const size_t slash = path.rfind('\\');
      const std::string moved =
          SwapPathWith(name, path, slash == std::string::npos ? path : path.substr(slash + 1));
      if (fs.Exists(moved)) {
        WaitForSwap(name, moved);
        continue;
      }
      if (fs.Exists(path)) continue;
      return {};
    }
    // The name allocated while the file was missing lacks the file's name; the move goes to
    // the name every writer computes while the file exists.
    if (SwapPath(name) != swap) {
      swap = self.AllocateSwap(name);
      continue;
    }
    try {
      fs.Rename(path, swap);
      break;
    } catch (const SystemError& e) {
      if (e.reason() == "cross-device") {
        if (CopyAside(fs, path, swap)) break;
      } else if (e.reason() != "target exists" && fs.Exists(path)) {
        // Held by another program (the databank is unchanged), or moved aside and created anew
        // by another writer between the two steps: a few more tries tell which.
        if (++held_tries > kHeldTries) throw;
        clock.Sleep(kSwapPoll);
        continue;
      }
      // Another writer took the swap name (or the databank) first: wait for it again.
      swap = self.AllocateSwap(name);
    }
  }

  Rewrite result;
  result.done = true;
  std::unique_ptr<platform::OutputFile> out;
  std::unique_ptr<platform::InputFile> in;
  try {
    // Appending, not truncating: a file that another program created at the path since the
    // move keeps what it holds, and the old lines go behind it.
    out = fs.OpenAppend(path);
    result.databank_serial = out->serial();
    in = fs.OpenRead(swap);
    result.swap_serial = in->serial();

    constexpr size_t kFlushAt = 64 * 1024;
    std::string buffer;
    const int last = out->last_byte();
    if (last != -1 && !internal::IsLineBreak(last)) buffer += text::kCrLf;
    platform::LineReader reader(*in, internal::kScanBlock);
    std::string_view line;
    while (reader.Next(line)) {
      if (!keep(line)) continue;
      buffer += line;
      buffer += text::kCrLf;
      if (buffer.size() >= kFlushAt) {
        out->Write(buffer);
        buffer.clear();
      }
    }
    if (!new_line.empty()) {
      buffer += new_line;
      buffer += text::kCrLf;
    }
    if (!buffer.empty()) out->Write(buffer);
    in.reset();
    out.reset();
  } catch (...) {
    in.reset();
    out.reset();
    try {
      PutBackSwap(path, swap);
    } catch (...) {
      // The swap file stays; the next allocation of its name puts it back.
    }
    throw;
  }
  fs.Remove(swap);
  return result;
}

}  // namespace tovik::databank
