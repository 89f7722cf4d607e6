// Reading the lines of a databank for a search: blocks read into a buffer that the engine keeps
// between calls, and line breaks (CR LF, CR or LF) found eight bytes at a time in one pass.
// Lines are views into the buffer, valid until the next call.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace tovik::databank::internal {

class LineScanner {
 public:
  // buffer: kept by the caller between scans (its size is the block size; it grows for a line
  // longer than a block).
  LineScanner(platform::InputFile& file, std::vector<char>& buffer);

  // The next line without its line break; false at the end of the file.
  bool Next(std::string_view& line);
  // Byte offset (from 0) of the line last returned, and the length of its line break (0-2).
  int64_t offset() const { return line_offset_; }
  int terminator_length() const { return terminator_length_; }
  // How many bytes of the file have been read so far (its length, once Next gave false).
  int64_t bytes_read() const { return buffer_offset_ + static_cast<int64_t>(end_); }

 private:
  bool Fill();

  platform::InputFile& file_;
  std::vector<char>& buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
  int64_t buffer_offset_ = 0;
  int64_t line_offset_ = 0;
  int terminator_length_ = 0;
};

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

}  // namespace tovik::databank::internal
