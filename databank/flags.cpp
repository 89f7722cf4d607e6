// Databank housekeeping: the "INTERNAL FLAG" and "TDS" entries, creation and deletion.
#include <optional>
#include <string>

#include <qen/databank.h>
#include <qen/error.h>
#include "common/text.h"
#include "databank/internal/databank_state.h"
#include "databank/internal/lines.h"
#include "platform/date_text.h"

namespace qen::databank {

void Databank::CreateDatabank(const std::string& name) {
  State& s = *state_;
  const std::string path = ResolveDatabankPath(name);
  std::optional<platform::FileInfo> info = s.fs.Stat(path);
  if (!info) {
    // What cannot hold a databank is no success, and a databank moved aside by another
    // program's rewrite is waited for rather than created a second time.
    const platform::EntryKind kind = s.fs.Inspect(path).kind;
    if (kind == platform::EntryKind::kFolder || kind == platform::EntryKind::kOther) {
      throw SystemError("CreateDatabank", path, "not a file: a folder stands at this path");
    }
    if (s.WaitWhileMovedAside(name, path)) info = s.fs.Stat(path);
  }
  if (!info) {
    // Created only if still absent: a file that another program made meanwhile is completed
    // below instead of overwritten.
    if (std::unique_ptr<platform::OutputFile> out = s.fs.CreateNew(path)) {
      const platform::DateTime now = s.clock.Now();
      out->Write("INTERNAL FLAG = EXISTS!" + std::string(text::kCrLf) + "TDS = " +
                 text::FormatTime(now) + " " + text::FormatDate(now) + std::string(text::kCrLf));
      return;
    }
    info = s.fs.Stat(path);
    if (!info) return;  // came and went again
  }
  // The file's last-modified time as found, before anything here changes the file; rendered
  // like the file stamp's date and time: "MM-DD-YYYY HH:MM:SS".
  const std::string modified =
      text::FormatDate(info->modified) + " " + text::FormatTime(info->modified);
  if (Query(name, "TDS").empty()) Set(name, "TDS", modified);
  if (Query(name, "INTERNAL FLAG") != "EXISTS!") Set(name, "INTERNAL FLAG", "EXISTS!");
}

void Databank::DeleteDatabank(const std::string& name) {
  State& s = *state_;
  const std::string path = ResolveDatabankPath(name);
  if (path.empty() || internal::EndsWithBackslash(path) || !s.fs.Exists(path)) return;
  if (text::ToUpper(text::TrimView(Query(name, "Unreal delete"))) == "YES") {
    Set(name, "INTERNAL FLAG", "DELETED!");
    return;
  }
  // Exactly the one file the name resolves to; the name is never a pattern.
  s.fs.Remove(path);
}

}  // namespace qen::databank
