// The shared log writer, the interface log switch, and where interface files live.
#include <memory>
#include <string>

#include <qen/interface_files.h>
#include "common/text.h"
#include "interface/internal/interface_state.h"
#include "platform/date_text.h"
#include "platform/file_system_rules.h"

namespace qen::interface_files {

namespace {

constexpr const char* kInterfaceLog = "VMR_use.log";

}  // namespace

InterfaceFiles::InterfaceFiles(databank::Databank& data, platform::FileSystem& fs,
                               platform::Clock& clock, platform::Environment& env)
    : state_(std::make_unique<State>(data, fs, clock, env)) {}

InterfaceFiles::~InterfaceFiles() = default;

void InterfaceFiles::SetLocalIdSource(LocalIdSource* source) { state_->local_id = source; }

const std::string& InterfaceFiles::InterfaceTempDir() const { return state_->temp_dir; }

bool InterfaceFiles::InterfaceLogging() const { return state_->logging; }

platform::FileSystem& InterfaceFiles::fs() { return state_->fs; }

std::string InterfaceFiles::TimeStamp() {
  platform::DateTime now = state_->clock.Now();
  return text::FormatDate(now) + " " + text::FormatTime(now) +
         text::TimeStampFraction(state_->clock.SecondsSinceMidnight());
}

void InterfaceFiles::WriteLog(const std::string& log_name, const std::string& text) {
  std::string path = log_name;
  if (path.find(':') == std::string::npos && !platform::rules::IsNetworkPath(path)) {
    path = state_->ProgramPath(path);
  }
  if (path.find('.') == std::string::npos) path += ".log";
  std::string line = TimeStamp() + "| " + text;
  line += text::kCrLf;
  path = ResolveInterfacePath(path);
  state_->fs.OpenAppend(path)->Write(line);
}

void InterfaceFiles::TrimInterfaceLog(bool keep_previous) {
  platform::FileSystem& fs = state_->fs;
  std::string log = state_->ProgramPath(kInterfaceLog);
  std::string previous = log + ".x";
  if (keep_previous) {
    if (fs.Exists(previous)) fs.Remove(previous);
    if (fs.Exists(log)) fs.Rename(log, previous);
  } else if (fs.Exists(log)) {
    fs.Remove(log);
  }
  state_->logging = true;
}

void InterfaceFiles::InitInterfaceAccess() {
  State& s = *state_;
  // Cleared on every way out: a failed initialisation must not keep later resolutions from
  // trying again, or InterfaceTempDir would stay empty for the whole run.
  struct Initialising {
    bool& flag;
    explicit Initialising(bool& f) : flag(f) { flag = true; }
    ~Initialising() { flag = false; }
  } initialising(s.initialising);

  std::string dir = s.data.Query(databank::kRootDatabank, "Temporary path");
  bool write_back = false;
  if (dir.empty()) {
    dir = s.env.Get("QEN");
    write_back = true;
  }
  if (dir.empty()) dir = s.env.Get("TEMP");
  if (dir.empty()) dir = s.env.Get("TMP");
  if (dir.empty()) dir = s.env.ProgramDirectory();
  s.temp_dir = dir;
  if (write_back) s.data.Set(databank::kRootDatabank, "Temporary path", dir);
  if (s.logging) {
    WriteLog(kInterfaceLog, "Innitialized interface file access with tempdir [" + dir + "]");
    WriteLog(kInterfaceLog, "   ");
  }
}

std::string InterfaceFiles::ResolveInterfacePath(const std::string& name) {
  State& s = *state_;
  if (name == s.previous_name) return s.previous_path;
  s.previous_name = name;
  if (s.temp_dir.empty() && !s.initialising) InitInterfaceAccess();
  std::string path = name;
  // A network path ("\\\\server\\share\\...") names its file wherever the program runs.
  if (path.find(':') == std::string::npos && !platform::rules::IsNetworkPath(path)) {
    path = s.ProgramPath(path);
  }
  if (!path.empty() && path.front() == '\\' && !platform::rules::IsNetworkPath(path)) {
    path = s.temp_dir + path;
  }
  // The initialisation above may log, and logging resolves the log's path through this memo;
  // name and path are stored together so the memo never pairs one name with another's path.
  s.previous_name = name;
  s.previous_path = path;
  return path;
}

}  // namespace qen::interface_files
