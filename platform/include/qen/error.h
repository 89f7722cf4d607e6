// Failures of the system: a file that cannot be opened, renamed or deleted, a process that
// cannot start. Each carries the operation and the (Windows-form) path, and passes up as far as
// the caller that is allowed to catch it.
#pragma once

#include <stdexcept>
#include <string>

#include <qen/export.h>

namespace qen {

class QEN_CXX_API SystemError : public std::runtime_error {
 public:
  // What went wrong, for callers that act on it: reason() is the text shown to people (it
  // differs between systems and languages), kind() what code compares.
  enum class Kind {
    kNotFound,      // the file or a folder on its path is missing
    kTargetExists,  // a rename or link would have replaced a file
    kCrossDevice,   // a rename between two file systems
    kInvalidName,   // a name the system refuses (one holding a NUL, say)
    kInUse,         // another program holds the file
    kOther,
  };

  SystemError(std::string operation, std::string path, std::string reason, Kind kind = Kind::kOther)
      : std::runtime_error(Message(operation + " [" + path + "]: " + reason)),
        operation_(std::move(operation)),
        path_(std::move(path)),
        reason_(std::move(reason)),
        kind_(kind) {}

  const std::string& operation() const { return operation_; }
  const std::string& path() const { return path_; }
  const std::string& reason() const { return reason_; }
  Kind kind() const { return kind_; }

 private:
  // what() is read up to its first NUL: one in a path (refused as a name) is shown as \0.
  static std::string Message(std::string text) {
    for (size_t at = 0; (at = text.find('\0', at)) != std::string::npos; at += 2) {
      text.replace(at, 1, "\\0");
    }
    return text;
  }

  std::string operation_;
  std::string path_;
  std::string reason_;
  Kind kind_;
};

}  // namespace qen
