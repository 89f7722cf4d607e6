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
    const char* server = "";
    const char* share = "";
  };
  const Case cases[] = {
      {"C:\\Data\\a.txt", 'C', {"Data", "a.txt"}},
      {"d:/x//y\\", 'D', {"x", "y"}},
      {"\\Data\\a.txt", 'C', {"Data", "a.txt"}},  // no drive: C
      {"C:a\\.\\b\\..\\c", 'C', {"a", "c"}},
      {"Z:\\..\\..\\etc", 'Z', {"etc"}},  // never above the root
      {"C:", 'C', {}},
      {"1:\\x", 'C', {"1:", "x"}},  // not a drive letter
      // Network paths: the computer and its share, then names never above the share.
      {"\\\\server\\share\\fam\\a.txt", 0, {"fam", "a.txt"}, "server", "share"},
      {"//Server/Share/x", 0, {"x"}, "Server", "Share"},
      {"\\\\server\\share\\..\\..\\x", 0, {"x"}, "server", "share"},
      {"\\\\server\\share", 0, {}, "server", "share"},
      {"\\\\server", 0, {}, "server", ""},
      {"\\\\server\\C:\\x", 0, {"x"}, "server", "C:"},  // a share's name, not a drive
      // The system's prefixes of a path taken as it stands.
      {"\\\\?\\D:\\x", 'D', {"x"}},
      {"\\\\.\\d:\\x\\y", 'D', {"x", "y"}},
      {"\\\\?\\UNC\\server\\share\\x", 0, {"x"}, "server", "share"},
  };
  for (const Case& c : cases) {
    const WindowsPathParts parts = SplitWindowsPath(c.path);
    EXPECT_EQ(parts.letter, c.letter) << c.path;
    EXPECT_EQ(std::vector<std::string>(parts.names.begin(), parts.names.end()), c.names) << c.path;
    EXPECT_EQ(parts.server, c.server) << c.path;
    EXPECT_EQ(parts.share, c.share) << c.path;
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
