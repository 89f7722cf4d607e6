// File serials: the lowest number from 1 that no open file holds.
#include "platform/file_serials.h"

namespace qen::platform {

int FileSerials::Acquire() {
  std::lock_guard<std::mutex> lock(mutex_);
  int serial = 1;
  for (int used : in_use_) {  // ascending: the first gap is the lowest free number
    if (used != serial) break;
    ++serial;
  }
  in_use_.insert(serial);
  return serial;
}

void FileSerials::Release(int serial) {
  std::lock_guard<std::mutex> lock(mutex_);
  in_use_.erase(serial);
}

}  // namespace qen::platform
