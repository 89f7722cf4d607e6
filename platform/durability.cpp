#include "platform/durability.h"

#include "common/text.h"

namespace qen::platform {

Durability DurabilityOf(Environment& env) {
  return text::EqualsIgnoreCase(text::Trim(env.Get(kDurabilityVariable)), "full")
             ? Durability::kFull
             : Durability::kNormal;
}

std::string FolderOfPath(const std::string& path) {
  const size_t last = path.rfind('\\');
  if (last == std::string::npos) return "";
  // A drive's root keeps its backslash: "C:" alone would name the drive's current folder.
  if (last == 2 && path.size() > 1 && path[1] == ':') return path.substr(0, 3);
  return path.substr(0, last);
}

void FlushAppend(FileSystem& fs, OutputFile& out, const std::string& path) {
  out.Flush();
  if (out.initial_size() != 0) return;
  const std::string folder = FolderOfPath(path);
  if (!folder.empty()) fs.FlushFolder(folder);
}

}  // namespace qen::platform
