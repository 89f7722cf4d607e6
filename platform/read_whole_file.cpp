// Whole-file reading through the file-system interface.
#include "platform/file_system.h"

namespace tovik::platform {

std::string ReadWholeFile(FileSystem& fs, const std::string& path) {
  auto file = fs.OpenRead(path);
  std::string content;
  char buffer[64 * 1024];
  while (const size_t n = file->Read(buffer, sizeof buffer)) content.append(buffer, n);
  return content;
}

}  // namespace tovik::platform
