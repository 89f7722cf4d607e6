// Failures of the system: a file that cannot be opened, renamed or deleted, a process that
// cannot start. Each carries the operation and the (Windows-form) path, and passes up as far as
// the caller that is allowed to catch it.
#pragma once

#include <stdexcept>
#include <string>

namespace tovik {

class SystemError : public std::runtime_error {
 public:
  SystemError(std::string operation, std::string path, std::string reason)
      : std::runtime_error(operation + " [" + path + "]: " + reason),
        operation_(std::move(operation)),
        path_(std::move(path)),
        reason_(std::move(reason)) {}

  const std::string& operation() const { return operation_; }
  const std::string& path() const { return path_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string operation_;
  std::string path_;
  std::string reason_;
};

}  // namespace tovik
