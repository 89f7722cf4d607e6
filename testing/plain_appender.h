// An appender of a program that takes no lock, as the family's programs append: a plain stdio
// opening of the real file (whatever stands at the path now; created there when nothing does),
// each write flushed at once. It holds its opening until it is destroyed.
#pragma once

#include <cstdio>
#include <string>

namespace tovik::testing {

class PlainAppender {
 public:
  explicit PlainAppender(const std::string& host_path)
      : file_(std::fopen(host_path.c_str(), "ab")) {}
  ~PlainAppender() {
    if (file_ != nullptr) std::fclose(file_);
  }
  PlainAppender(const PlainAppender&) = delete;
  PlainAppender& operator=(const PlainAppender&) = delete;

  bool opened() const { return file_ != nullptr; }
  void Write(const std::string& bytes) {
    if (file_ == nullptr) return;
    std::fwrite(bytes.data(), 1, bytes.size(), file_);
    std::fflush(file_);
  }

 private:
  std::FILE* file_;
};

}  // namespace tovik::testing
