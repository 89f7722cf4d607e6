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

// An append's line break: the file's end as first seen, then as each look after a pause finds
// it. A last byte that is no line end is often the first page of another program's write.
TEST(FileSystemRulesTest, AnAppendPutsALineBreakInFrontOnlyOfALineLeftWithoutOne) {
  struct Case {
    const char* what;
    FileEnd first;
    std::vector<FileEnd> later;  // what the looks after a pause find, in turn
    bool needs_break;
    size_t looks;
  };
  const Case cases[] = {
      {"empty file", {0, -1}, {}, false, 0},
      {"ends in CR LF", {10, '\n'}, {}, false, 0},
      {"ends in a lone CR", {10, '\r'}, {}, false, 0},
      {"last byte unreadable", {10, -1}, {}, false, 0},
      {"left without its break", {10, 'x'}, {{10, 'x'}}, true, 1},
      {"another program's write still under way", {10, 'x'}, {{12, '\n'}}, false, 1},
      {"one write after another, the last ended", {10, 'x'}, {{20, 'y'}, {25, '\n'}}, false, 2},
      {"one write after another, the last left so", {10, 'x'}, {{20, 'y'}, {20, 'y'}}, true, 2},
  };
  for (const Case& c : cases) {
    size_t looks = 0;
    const bool needs = AppendNeedsLineBreak(c.first, [&] {
      const FileEnd end = looks < c.later.size() ? c.later[looks] : c.later.back();
      ++looks;
      return end;
    });
    EXPECT_EQ(needs, c.needs_break) << c.what;
    EXPECT_EQ(looks, c.looks) << c.what;
  }
  // A file that keeps growing with no line end: a break after the last look, not a wait for ever.
  int64_t size = 10;
  int looks = 0;
  EXPECT_TRUE(AppendNeedsLineBreak(FileEnd{size, 'x'}, [&] {
    ++looks;
    return FileEnd{++size, 'x'};
  }));
  EXPECT_EQ(looks, kEndLooks);
}

}  // namespace
}  // namespace qen::platform::rules
