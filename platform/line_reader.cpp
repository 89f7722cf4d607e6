// Line reading in large blocks. A line that lies within the buffer is handed out as a view of
// it; only a line that crosses a block boundary moves to the front of the buffer.
#include "platform/line_reader.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace qen::platform {

LineReader::LineReader(InputFile& file, size_t block_size)
    : file_(file), own_buffer_(std::max<size_t>(block_size, 1)), buffer_(own_buffer_) {}

LineReader::LineReader(InputFile& file, std::vector<char>& kept_buffer)
    : file_(file), buffer_(kept_buffer) {
  if (buffer_.empty()) buffer_.resize(16 * 1024);
}

bool LineReader::Fill() {
  if (eof_) return false;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    buffer_offset_ += static_cast<int64_t>(begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);  // one line fills the block
  const size_t got = file_.Read(buffer_.data() + end_, buffer_.size() - end_);
  if (got == 0) {
    eof_ = true;
    return false;
  }
  end_ += got;
  return true;
}

bool LineReader::Next(std::string_view& line) {
  size_t from = begin_;
  for (;;) {
    const char* data = buffer_.data();
    const size_t stop = static_cast<size_t>(FindLineBreak(data + from, data + end_) - data);
    if (stop < end_) {
      int terminator = 1;
      if (data[stop] == '\r') {
        if (stop + 1 == end_ && !eof_) {
          // A CR at the end of the buffer: the next block tells whether an LF belongs to it.
          const size_t kept = stop - begin_;
          Fill();
          from = begin_ + kept;
          continue;
        }
        if (stop + 1 < end_ && buffer_[stop + 1] == '\n') terminator = 2;
      }
      line = std::string_view(buffer_.data() + begin_, stop - begin_);
      line_offset_ = buffer_offset_ + static_cast<int64_t>(begin_);
      terminator_length_ = terminator;
      begin_ = stop + static_cast<size_t>(terminator);
      return true;
    }
    const size_t scanned = end_ - begin_;
    if (!Fill()) {
      if (begin_ == end_) return false;
      line = std::string_view(buffer_.data() + begin_, end_ - begin_);
      line_offset_ = buffer_offset_ + static_cast<int64_t>(begin_);
      terminator_length_ = 0;
      begin_ = end_;
      return true;
    }
    from = begin_ + scanned;
  }
}

}  // namespace qen::platform
