/*
 * A scoped busy flag keeps nested scans from overwriting one shared buffer.
 */
#include "databank/internal/scanner.h"

namespace qen::databank::internal {

ScanBuffer::ScanBuffer(std::vector<char>& kept, bool& busy) {
  if (busy) {
    buffer_ = &own_;
  } else {
    busy = true;
    busy_ = &busy;
    buffer_ = &kept;
  }
}

ScanBuffer::~ScanBuffer() {
  // A nested loan must leave the outer one's flag set.
  if (busy_ != nullptr) *busy_ = false;
}

}  // namespace qen::databank::internal
