// Whether a file held open by a program that takes no lock moves away under it.
#include <cstdio>

#include <qen/error.h>
#include "testing/test_platform.h"

namespace tovik::testing {

bool HeldFileMoves(qen::platform::FileSystem& fs, const std::string& folder) {
  const std::string path = folder + "\\held-probe.txt";
  const std::string moved = folder + "\\held-probe-moved.txt";
  fs.CreateDirectories(folder);
  fs.OpenAppend(path)->Write("x");
  std::FILE* held = std::fopen(fs.HostPath(path).c_str(), "ab");
  bool moves = true;
  try {
    fs.Rename(path, moved);
  } catch (const qen::SystemError&) {
    moves = false;
  }
  if (held != nullptr) std::fclose(held);
  fs.Remove(moves ? moved : path);
  return moves;
}

}  // namespace tovik::testing
