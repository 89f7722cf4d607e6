// What the file system's interface does by itself, for sides and wrappers that do no better.
#include <qen/platform/file_system.h>

#include "platform/durability.h"

namespace qen::platform {

int FileSystem::AppendLines(const std::string& path, std::string_view bytes, bool flush) {
  std::unique_ptr<OutputFile> out = OpenAppend(path);
  out->AppendLines(bytes);
  if (flush) FlushAppend(*this, *out, path);
  return out->serial();
}

}  // namespace qen::platform
