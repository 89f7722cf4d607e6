// What the harnesses share: a drive prefix of their own in a temporary folder, in which every
// drive letter the fuzzer may name (Z: included, which otherwise is the host's root) maps into
// the prefix, so that no input can reach a file outside it; a clock that moves a second on at
// every reading, so that no wait in the libraries lasts; and processes that are never started.
#pragma once

#include <memory>
#include <string>

#include <qen/platform.h>
#include <qen/platform/services.h>
#include <qen/runtime.h>

namespace tovik::fuzz {

class FuzzPlatform {
 public:
  FuzzPlatform();
  ~FuzzPlatform();
  // The one a harness uses for all its inputs (made at the first input, gone at exit).
  static FuzzPlatform& Shared();
  qen::platform::Platform& platform() { return *platform_; }
  qen::platform::FileSystem& fs() { return services_->platform().fs; }
  // Host path of a Windows path in the prefix (for writing an input as a file).
  std::string Host(const std::string& windows_path);
  void WriteFile(const std::string& windows_path, const std::string& bytes);
  // Empties the folders C:\q and C:\TEMP (what one input left).
  void Clean();

 private:
  std::string dir_;
  std::unique_ptr<qen::platform::Services> services_;
  std::unique_ptr<qen::platform::Clock> clock_;
  std::unique_ptr<qen::platform::Environment> env_;
  std::unique_ptr<qen::platform::ProcessStarter> processes_;
  std::unique_ptr<qen::platform::WarningBox> warnings_;
  std::unique_ptr<qen::platform::EventPump> events_;
  std::unique_ptr<qen::platform::Platform> platform_;
};

// Bytes taken one after the other from the fuzzer's input.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  // A text of at most max bytes, its length from the input.
  std::string Text(size_t max) {
    size_t n = Byte() % (max + 1);
    n = std::min(n, size_ - at_);
    std::string s(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return s;
  }
  std::string Rest() {
    std::string s(reinterpret_cast<const char*>(data_ + at_), size_ - at_);
    at_ = size_;
    return s;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace tovik::fuzz
