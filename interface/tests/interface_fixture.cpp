/*
 * Lists folders straight from the host's disk, past the test file system and its hooks, so a
 * listing triggers no hook.
 */
#include "interface/tests/interface_fixture.h"

#include <algorithm>
#include <filesystem>

namespace qen::interface_files::tests {

std::vector<std::string> FilesIn(tovik::testing::TestPlatform& p, const std::string& folder) {
  std::vector<std::string> names;
  // A folder that cannot be opened gives an empty list, not an exception.
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(p.prefix.Host(folder), ignored)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no set order, and tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> InterfaceTest::FilesIn(const std::string& folder) {
  // Qualified because the member's name hides the free function.
  return tests::FilesIn(p, folder);
}

}  // namespace qen::interface_files::tests
