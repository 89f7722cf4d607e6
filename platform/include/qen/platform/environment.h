// The program's surroundings: environment variables (host paths shown in Windows form), the
// program directory and executable name in Windows form, and the computer's host name.
#pragma once

#include <string>

#include <qen/export.h>

namespace qen::platform {

class QEN_CXX_API Environment {
 public:
  virtual ~Environment() = default;
  // The value of a variable, empty when unset. A value that is a host path ("/tmp") is given in
  // Windows form ("Z:\tmp"); values already in Windows form pass unchanged.
  virtual std::string Get(const std::string& name) = 0;
  // The directory of the running executable, Windows form, no trailing "\" except at a root.
  virtual std::string ProgramDirectory() = 0;
  // The executable's file name without directory and without extension.
  virtual std::string ExecutableName() = 0;
  virtual std::string HostName() = 0;
};

}  // namespace qen::platform
