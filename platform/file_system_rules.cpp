#include "platform/file_system_rules.h"

#include "common/text.h"

namespace qen::platform::rules {

WindowsPathParts SplitWindowsPath(std::string_view path) {
  WindowsPathParts parts;
  std::string_view rest = path;
  if (rest.size() >= 2 && rest[1] == ':' &&
      ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
    parts.letter = text::ToUpper(rest[0]);
    rest.remove_prefix(2);
  }
  while (!rest.empty()) {
    const size_t separator = rest.find_first_of("\\/");
    const std::string_view name = rest.substr(0, separator);
    rest = separator == std::string_view::npos ? std::string_view() : rest.substr(separator + 1);
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (!parts.names.empty()) parts.names.pop_back();
      continue;
    }
    parts.names.push_back(name);
  }
  return parts;
}

}  // namespace qen::platform::rules
