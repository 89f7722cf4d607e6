// Where databanks are: initialisation of the temporary directory and run path, name
// resolution, and the engine's own log.
#include <string>

#include <qen/databank.h>
#include <qen/error.h>
#include "databank/internal/databank_state.h"
#include "databank/internal/lines.h"
#include "platform/text.h"

namespace qen::databank {

namespace {
constexpr const char* kLogName = "\\Database_IO.log";
constexpr const char* kPreviousLogName = "\\Database_IO.log.x";
}  // namespace

Databank::Databank(platform::FileSystem& fs, platform::Clock& clock, platform::Environment& env)
    : state_(std::make_unique<State>(*this, fs, clock, env)) {}

Databank::~Databank() = default;

const std::string& Databank::DatabankTempDir() const { return state_->temp_dir; }
const std::string& Databank::DatabankRunPath() const { return state_->run_path; }
bool Databank::DatabankLogging() const { return state_->logging; }

void Databank::InitDatabankAccess() {
  State& s = *state_;
  s.initialising = true;
  s.temp_dir = Query(kRootDatabank, "Temporary path");
  const bool write_back = s.temp_dir.empty();
  if (s.temp_dir.empty()) s.temp_dir = s.env.Get("QEN");
  if (s.temp_dir.empty()) s.temp_dir = s.env.Get("TEMP");
  if (s.temp_dir.empty()) s.temp_dir = s.env.Get("TMP");
  if (s.temp_dir.empty()) s.temp_dir = s.env.ProgramDirectory();
  if (write_back) Set(kRootDatabank, "Temporary path", s.temp_dir);
  s.run_path = s.env.ProgramDirectory();
  if (s.logging) {
    WriteDatabankLog("Innitialized databank access with tempdir [" + s.temp_dir + "], runpath [" +
                     s.run_path + "]");
    WriteDatabankLog("   ");
  }
  s.initialising = false;
}

std::string Databank::ResolveDatabankPath(const std::string& name) { return ResolvedPath(name); }

const std::string& Databank::ResolvedPath(const std::string& name) {
  State& s = *state_;
  if (name == s.memo_name) return s.memo_path;
  if (s.temp_dir.empty() && !s.initialising) InitDatabankAccess();
  std::string path = name;
  if (!s.run_path.empty() && name.find(':') == std::string::npos) {
    path = s.run_path + "\\" + name;
  }
  if (!path.empty() && path.front() == '\\') path = s.temp_dir + path;
  s.memo_name = name;
  s.memo_path = std::move(path);
  return s.memo_path;
}

void Databank::WriteDatabankLog(const std::string& line) {
  State& s = *state_;
  const platform::DateTime now = s.clock.Now();
  const float seconds = s.clock.SecondsSinceMidnight();
  std::string text = text::FormatDate(now);
  text += ' ';
  text += text::FormatTime(now);
  text += text::TimeStampFraction(seconds);
  text += "| ";
  text += line;
  s.AppendLines(s.env.ProgramDirectory() + kLogName, text);
}

void Databank::TrimDatabankLog(bool keep_previous) {
  State& s = *state_;
  const std::string dir = s.env.ProgramDirectory();
  const std::string log = dir + kLogName;
  const std::string previous = dir + kPreviousLogName;
  if (keep_previous) {
    if (s.fs.Exists(previous)) s.fs.Remove(previous);
    if (s.fs.Exists(log)) s.fs.Rename(log, previous);
  } else {
    if (s.fs.Exists(log)) s.fs.Remove(log);
  }
  s.logging = true;
}

int internal::DatabankState::AppendLines(const std::string& path, std::string_view lines,
                                         int64_t* written, bool entry) {
  std::unique_ptr<platform::OutputFile> out = fs.OpenAppend(path);
  std::string bytes;
  bytes.reserve(lines.size() + 4);
  const int last = out->last_byte();
  if (last != -1 && !internal::IsLineBreak(last)) bytes += text::kCrLf;
  bytes += lines;
  bytes += text::kCrLf;
  out->Write(bytes);
  if (entry && FullDurability()) platform::FlushAppend(fs, *out, path);
  if (written != nullptr) *written = static_cast<int64_t>(bytes.size());
  return out->serial();
}

int internal::DatabankState::AppendEntry(const std::string& name, const std::string& path,
                                         std::string_view lines, int64_t* written) {
  constexpr int kTries = 100;
  constexpr int kRefusals = 3;
  int refusals = 0;
  for (int attempt = 1;; ++attempt) {
    const std::optional<platform::FileStamp> seen = StampWaiting(name, path);
    if (!seen) return AppendLines(path, lines, written, true);  // really missing: created here
    std::unique_ptr<platform::RandomAccessFile> update;
    try {
      update = fs.OpenUpdate(path);
    } catch (const SystemError&) {
      // Moved aside again since the look: wait for that rewrite. The very same file refused
      // every time is one that may only be appended to (not read), and is appended to as such;
      // once is no proof (it may have been moved away and back meanwhile, and an append that
      // found it gone would create a new, empty databank in its place).
      const std::optional<platform::FileStamp> there = fs.Stamp(path);
      if (there && platform::SameFile(*there, *seen)) {
        if (++refusals >= kRefusals) return AppendLines(path, lines, written, true);
        clock.Sleep(0.02);
      }
      if (attempt >= kTries) throw;
      continue;
    }
    const platform::FileStamp opened = update->Stamp();
    std::string bytes;
    bytes.reserve(lines.size() + 4);
    char last = '\n';
    if (opened.size > 0 && update->ReadAt(opened.size - 1, &last, 1) == 1 &&
        !internal::IsLineBreak(static_cast<unsigned char>(last))) {
      bytes += text::kCrLf;
    }
    bytes += lines;
    bytes += text::kCrLf;
    update->Append(bytes);
    // Deleted meanwhile by a rewrite of a program that takes no lock: what it copied, it
    // copied before this write (the path names its new file by now). Written again.
    if (update->Deleted() && attempt < kTries) continue;
    if (FullDurability()) update->Flush();
    if (written != nullptr) *written = static_cast<int64_t>(bytes.size());
    return update->serial();
  }
}

std::unique_ptr<platform::InputFile> internal::DatabankState::OpenReadIfPresent(
    const std::string& name, const std::string& path) {
  // Each failed opening is looked at again: other programs' rewrites may move the databank
  // aside and back any number of times in between. The very same file that cannot be opened
  // is a failure.
  constexpr int kTries = 100;
  std::optional<platform::FileStamp> failed_on;  // the file found there after the last failure
  for (int attempt = 1;; ++attempt) {
    try {
      return fs.OpenRead(path);
    } catch (const SystemError&) {
      const std::optional<platform::FileStamp> there = fs.Stamp(path);
      if (attempt >= kTries || (there && failed_on && platform::SameFile(*there, *failed_on))) {
        throw;
      }
      failed_on = there;
      if (!there && !WaitWhileMovedAside(name, path)) return nullptr;
    }
  }
}

}  // namespace qen::databank
