// Command lines split by the Windows rules, and programs started directly.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include <qen/error.h>
#include "platform/linux/posix.h"
#include "testing/test_platform.h"

namespace qen::platform {
namespace {

TEST(SplitCommandLineTest, FollowsTheWindowsQuotingRules) {
  struct Case {
    std::string line;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"C:\\Prog\\Upkeep.EXE", {"C:\\Prog\\Upkeep.EXE"}},
      {"  C:\\a.exe  x   y ", {"C:\\a.exe", "x", "y"}},
      {"\"C:\\Program Files\\Qen\\Upkeep.EXE\" /quiet",
       {"C:\\Program Files\\Qen\\Upkeep.EXE", "/quiet"}},
      {"C:\\dir\\\"odd\" x", {"C:\\dir\\\"odd\"", "x"}},  // no quoting in an unquoted name
      {"p \"a b\" c", {"p", "a b", "c"}},
      {"p a\"b c\"d", {"p", "ab cd"}},
      {"p \\\"x\\\"", {"p", "\"x\""}},         // \" is a literal quote
      {"p a\\\\\"b c\"", {"p", "a\\b c"}},     // \\" is a backslash and a quote that counts
      {"p a\\\\\\\"b", {"p", "a\\\"b"}},       // \\\" is a backslash and a literal quote
      {"p a\\b\\\\c", {"p", "a\\b\\\\c"}},     // backslashes not before a quote stay
      {"p \"\"", {"p", ""}},                   // an empty argument
      {"p \"a\"\"b\"", {"p", "a\"b"}},         // "" inside quotes: a literal quote
      {"p \"a\"\"b c\"", {"p", "a\"b", "c"}},  // ... which also ends the quoted part
      {"p \"\"\"a\"\"\" b", {"p", "\"a\"", "b"}},
      {"p\t\"tab\targ\"", {"p", "tab\targ"}},
      {"p \"unterminated arg", {"p", "unterminated arg"}},
  };
  for (const Case& k : cases) EXPECT_EQ(SplitCommandLine(k.line), k.args) << k.line;
}

class ProcessStarterTest : public ::testing::Test {
 protected:
  ProcessStarterTest() : fs(prefix.host_dir()), starter(fs) { fs.CreateDirectories("C:\\Prog"); }

  // A shell script that records its window style and arguments, then renames its record
  // into place so that the test never reads half of it.
  void WriteProgram(const std::string& windows_path) {
    const std::string marker = prefix.Host("C:\\Prog\\ran");
    prefix.Write(windows_path,
                 "#!/bin/sh\nprintf '%s|%s|%s' \"$QEN_WINDOW_STYLE\" \"$1\" \"$2\" > '" + marker +
                     ".tmp' && mv '" + marker + ".tmp' '" + marker + "'\n");
    chmod(prefix.Host(windows_path).c_str(), 0755);
  }

  // What the program recorded, waiting for it to run (it normally takes milliseconds).
  std::string Record() {
    for (int i = 0; i < 1000 && !prefix.Exists("C:\\Prog\\ran"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return prefix.Read("C:\\Prog\\ran");
  }

  SystemError StartFailure(const std::string& command_line) {
    try {
      starter.Start(command_line, 6);
    } catch (const SystemError& e) {
      return e;
    }
    ADD_FAILURE() << "no SystemError for " << command_line;
    return SystemError("", "", "");
  }

  tovik::testing::TempPrefix prefix;
  PosixFileSystem fs;
  PosixProcessStarter starter;
};

TEST_F(ProcessStarterTest, StartsTheProgramWithItsArgumentsAndWindowStyle) {
  WriteProgram("C:\\Prog\\Upkeep");
  starter.Start("c:\\PROG\\upkeep \"first arg\" second", 6);
  EXPECT_EQ(Record(), "6|first arg|second");
}

TEST_F(ProcessStarterTest, AnExeNameStartsTheFileWithoutTheExtension) {
  WriteProgram("C:\\Prog\\Upkeep");
  starter.Start("\"C:\\Prog\\UPKEEP.EXE\" x", 1);
  EXPECT_EQ(Record(), "1|x|");
}

TEST_F(ProcessStarterTest, AProgramThatCannotStartFailsBeforeSpawning) {
  prefix.Write("C:\\Prog\\data.txt", "not a program");
  struct Case {
    std::string line, path;
  };
  const Case cases[] = {
      {"C:\\Prog\\Missing.EXE /x", "C:\\Prog\\Missing.EXE"},
      {"\"C:\\No Folder\\a.exe\"", "C:\\No Folder\\a.exe"},
      {"C:\\Prog\\data.txt", "C:\\Prog\\data.txt"},  // not executable
      {"C:\\Prog", "C:\\Prog"},                      // a folder
  };
  for (const Case& k : cases) {
    const SystemError e = StartFailure(k.line);
    EXPECT_EQ(e.operation(), "StartProcess") << k.line;
    EXPECT_EQ(e.path(), k.path) << k.line;
  }
  EXPECT_EQ(StartFailure("   ").operation(), "StartProcess");
}

}  // namespace
}  // namespace qen::platform
