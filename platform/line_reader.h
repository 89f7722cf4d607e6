// Reads lines from an InputFile in large blocks. A line ends at CR LF, at CR, or at a lone LF
// (files edited with Linux tools). Also reports each line's byte offset and the length of its
// terminator, so writers can address bytes exactly whatever line ends a file uses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <qen/platform/file_system.h>
#include "common/line_breaks.h"

namespace qen::platform {

class LineReader {
 public:
  explicit LineReader(InputFile& file, size_t block_size = 64 * 1024);
  // Reads into a buffer that the caller keeps between files, so a reader that runs many times a
  // second allocates nothing; its size is the block size (it grows for a longer line).
  LineReader(InputFile& file, std::vector<char>& kept_buffer);

  // The next line without its terminator; false at the end of the file. The view stays valid
  // until the next call.
  bool Next(std::string_view& line);
  // Byte offset (from 0) of the line last returned, and the length of its terminator (0, 1, 2).
  int64_t offset() const { return line_offset_; }
  int terminator_length() const { return terminator_length_; }
  // How many bytes of the file have been read so far (its length, once Next gave false).
  int64_t bytes_read() const { return buffer_offset_ + static_cast<int64_t>(end_); }

 private:
  bool Fill();

  InputFile& file_;
  std::vector<char> own_buffer_;
  std::vector<char>& buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
  int64_t buffer_offset_ = 0;  // file offset of buffer_[0]
  int64_t line_offset_ = 0;
  int terminator_length_ = 0;
};

}  // namespace qen::platform
