// The buffer that the engine's searches read databank files into (platform::LineReader), kept
// between calls so that a search allocates nothing.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <qen/platform/file_system.h>

namespace qen::databank::internal {

// A scan buffer lent out by the engine: the kept one, or a fresh one while the kept one is in
// use further up the call chain.
class ScanBuffer {
 public:
  ScanBuffer(std::vector<char>& kept, bool& busy);
  ~ScanBuffer();
  ScanBuffer(const ScanBuffer&) = delete;
  ScanBuffer& operator=(const ScanBuffer&) = delete;
  std::vector<char>& get() { return *buffer_; }

 private:
  std::vector<char> own_;
  std::vector<char>* buffer_;
  bool* busy_ = nullptr;
};

}  // namespace qen::databank::internal
