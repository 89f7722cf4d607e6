// Whole-file reading through the file-system interface.
#include <qen/platform/file_system.h>

#include <algorithm>
#include <optional>
#include <string>

namespace qen::platform {

void ReadRest(InputFile& in, std::string& content) {
  constexpr size_t kLeast = 64 * 1024;
  const std::optional<FileStamp> stamp = in.Stamp();
  // One byte more than the length, so that a file read whole ends on a read that finds nothing
  // without growing the buffer; a file that grew meanwhile grows it.
  const size_t room = stamp && stamp->size > 0 ? static_cast<size_t>(stamp->size) + 1 : kLeast;
  content.resize(room);  // within the room it had, when it had enough
  size_t used = 0;
  for (;;) {
    if (used == content.size()) content.resize(std::max(content.size() * 2, kLeast));
    const size_t got = in.Read(content.data() + used, content.size() - used);
    if (got == 0) break;
    used += got;
  }
  content.resize(used);
}

std::string ReadRest(InputFile& in) {
  std::string content;
  ReadRest(in, content);
  return content;
}

std::string ReadWholeFile(FileSystem& fs, const std::string& path) {
  return ReadRest(*fs.OpenRead(path));
}

}  // namespace qen::platform
