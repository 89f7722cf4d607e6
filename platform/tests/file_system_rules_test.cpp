// How both sides of the file system read a Windows path.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_system_rules.h"

namespace qen::platform::rules {
namespace {

TEST(FileSystemRulesTest, SplitWindowsPathAsBothSidesReadIt) {
  struct Case {
    const char* path;
    char letter;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"C:\\Data\\a.txt", 'C', {"Data", "a.txt"}},
      {"d:/x//y\\", 'D', {"x", "y"}},
      {"\\Data\\a.txt", 'C', {"Data", "a.txt"}},  // no drive: C
      {"C:a\\.\\b\\..\\c", 'C', {"a", "c"}},
      {"Z:\\..\\..\\etc", 'Z', {"etc"}},  // never above the root
      {"C:", 'C', {}},
      {"1:\\x", 'C', {"1:", "x"}},  // not a drive letter
  };
  for (const Case& c : cases) {
    const WindowsPathParts parts = SplitWindowsPath(c.path);
    EXPECT_EQ(parts.letter, c.letter) << c.path;
    EXPECT_EQ(std::vector<std::string>(parts.names.begin(), parts.names.end()), c.names) << c.path;
  }
}

TEST(FileSystemRulesTest, ANulNamesNoFile) {
  EXPECT_TRUE(HoldsNul(std::string("bank.txt\0.other", 15)));
  EXPECT_FALSE(HoldsNul("bank.txt"));
  try {
    RefuseNul("OpenRead", std::string("a\0b", 3));
    FAIL() << "no failure";
  } catch (const SystemError& e) {
    EXPECT_EQ(e.kind(), SystemError::Kind::kInvalidName);
    EXPECT_EQ(e.reason(), "invalid name");
  }
}

}  // namespace
}  // namespace qen::platform::rules
