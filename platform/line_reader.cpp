// Line reading in large blocks. A line that lies within the buffer is handed out as a view of
// it; only a line that crosses a block boundary moves to the front of the buffer.
#include "platform/line_reader.h"

#include <algorithm>
#include <cstring>

namespace tovik::platform {

LineReader::LineReader(InputFile& file, size_t block_size)
    : file_(file), buffer_(std::max<size_t>(block_size, 1)) {}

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

size_t LineReader::Find(char c, size_t from, int64_t& cache) {
  const int64_t from_offset = buffer_offset_ + static_cast<int64_t>(from);
  const int64_t end_offset = buffer_offset_ + static_cast<int64_t>(end_);
  // cache is either a c found earlier or the end of a search that found none before it.
  int64_t start = std::max(cache, from_offset);
  if (start < end_offset) {
    const size_t pos = static_cast<size_t>(start - buffer_offset_);
    if (buffer_[pos] != c) {
      const void* hit = std::memchr(buffer_.data() + pos, c, end_ - pos);
      start = hit == nullptr ? end_offset
                             : buffer_offset_ + (static_cast<const char*>(hit) - buffer_.data());
    }
  }
  cache = start;
  return static_cast<size_t>(std::min(start, end_offset) - buffer_offset_);
}

bool LineReader::Next(std::string_view& line) {
  size_t from = begin_;
  for (;;) {
    const size_t cr = Find('\r', from, next_cr_);
    const size_t lf = Find('\n', from, next_lf_);
    const size_t stop = std::min(cr, lf);
    if (stop < end_) {
      int terminator = 1;
      if (stop == cr) {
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

}  // namespace tovik::platform
