// The environment and process-start fakes.
#include "common/text.h"
#include "testing/test_platform.h"

namespace tovik::testing {

// Names match in any case. An unset variable and one set to nothing both give "".
std::string FakeEnvironment::Get(const std::string& name) {
  for (const auto& [key, value] : vars) {
    if (qen::text::EqualsIgnoreCase(key, name)) return value;
  }
  return "";
}

void FakeEnvironment::SetVar(const std::string& name, const std::string& value) {
  for (auto& [key, old] : vars) {
    if (qen::text::EqualsIgnoreCase(key, name)) {
      // Keeps the first spelling of the name, so there is one entry per name whatever its case.
      old = value;
      return;
    }
  }
  vars.emplace_back(name, value);
}

void FakeProcessStarter::Start(const std::string& command_line, int window_style) {
  // Recorded before the hook runs, so the hook already finds this start in the list.
  started.emplace_back(command_line, window_style);
  if (on_start) on_start(command_line, window_style);
}

}  // namespace tovik::testing
