// File serials: each open file holds the lowest number from 1 that no other open file of the
// same file system holds, as the family's programs number their open files.
#pragma once

#include <mutex>
#include <set>

namespace qen::platform {

// Hands out file serials, lowest free first.
class FileSerials {
 public:
  int Acquire();
  void Release(int serial);

 private:
  std::mutex mutex_;
  std::set<int> in_use_;
};

}  // namespace qen::platform
