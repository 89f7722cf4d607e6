// Where databanks are: initialisation of the temporary directory and run path, name
// resolution, and the engine's own log.
#include <string>

#include <qen/databank.h>
#include <qen/error.h>
#include "common/text.h"
#include "databank/internal/databank_state.h"
#include "databank/internal/lines.h"
#include "platform/date_text.h"
#include "platform/file_system_rules.h"

namespace qen::databank {

namespace {
// Starts with a backslash because it is appended directly to ProgramDirectory(), as is the name
// below.
constexpr const char* kLogName = "\\Database_IO.log";
constexpr const char* kPreviousLogName = "\\Database_IO.log.x";
}  // namespace

Databank::Databank(platform::FileSystem& fs, platform::Clock& clock, platform::Environment& env)
    : state_(std::make_unique<State>(*this, fs, clock, env)) {}

// Defaulted here, where databank_state.h is included: destroying the State behind state_ needs its
// complete type.
Databank::~Databank() = default;

const std::string& Databank::DatabankTempDir() const { return state_->temp_dir; }
const std::string& Databank::DatabankRunPath() const { return state_->run_path; }
bool Databank::DatabankLogging() const { return state_->logging; }

void Databank::InitDatabankAccess() {
  State& s = *state_;
  // Query and Set below resolve the root databank's path through ResolvedPath; with this flag set,
  // an empty temp_dir there does not start the initialisation again.
  s.initialising = true;
  s.temp_dir = Query(kRootDatabank, "Temporary path");
  // Remembered before the fallbacks fill temp_dir, so that only a directory missing from the root
  // databank is written back to it. The first non-empty source wins: databank, QEN, TEMP, TMP,
  // program directory.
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

// The result refers to the one-entry memo, so resolving another name overwrites it; a caller that
// needs the path for longer takes the copy from ResolveDatabankPath.
const std::string& Databank::ResolvedPath(const std::string& name) {
  State& s = *state_;
  if (name == s.memo_name) return s.memo_path;
  if (s.temp_dir.empty() && !s.initialising) InitDatabankAccess();
  std::string path = name;
  // A network path ("\\\\server\\share\\...") names its file wherever the program runs.
  const bool network = platform::rules::IsNetworkPath(name);
  // With run path "C:\App", "a.ini" becomes "C:\App\a.ini"; a name holding a colon, such as
  // "D:\a.ini", stays as it is.
  if (!s.run_path.empty() && name.find(':') == std::string::npos && !network) {
    path = s.run_path + "\\" + name;
  }
  // While run_path is still empty, "\a.ini" with temporary directory "C:\Temp" becomes
  // "C:\Temp\a.ini".
  if (!path.empty() && path.front() == '\\' && !platform::rules::IsNetworkPath(path)) {
    path = s.temp_dir + path;
  }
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
    // Rename does not replace an existing file, so the older previous log has to go first.
    if (s.fs.Exists(previous)) s.fs.Remove(previous);
    if (s.fs.Exists(log)) s.fs.Rename(log, previous);
  } else {
    if (s.fs.Exists(log)) s.fs.Remove(log);
  }
  // Either way of trimming also turns logging on.
  s.logging = true;
}

int internal::DatabankState::AppendLines(const std::string& path, std::string_view lines,
                                         int64_t* written, bool entry) {
  std::unique_ptr<platform::OutputFile> out = fs.OpenAppend(path);
  std::string bytes;
  bytes.reserve(lines.size() + 4);
  const int last = out->last_byte();
  // Completes an unfinished last line, which would otherwise run together with the new text.
  // Appending "b=2" to a file ending in "a=1" writes CR LF, "b=2", CR LF: 7 bytes, and written
  // receives 7, the leading break included.
  if (last != -1 && !internal::IsLineBreak(last)) bytes += text::kCrLf;
  bytes += lines;
  bytes += text::kCrLf;
  out->Write(bytes);
  if (entry && FullDurability()) platform::FlushAppend(fs, *out, path);
  if (written != nullptr) *written = static_cast<int64_t>(bytes.size());
  return out->serial();
}

}  // namespace qen::databank
