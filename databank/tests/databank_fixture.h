// Shared fixture of the databank engine tests: a fresh prefix, a fake clock, and a file system
// whose calls a test can intercept to play another program (change files at a chosen moment)
// or to fail once.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qen/databank.h>
#include "testing/test_platform.h"

namespace qen::databank {

class DatabankTest : public ::testing::Test {
 protected:
  static constexpr const char* kLog = "C:\\Prog\\Database_IO.log";
  static constexpr const char* kData = "C:\\Data\\data.txt";

  DatabankTest() : fs(tp.real_fs), db(fs, tp.clock, tp.env) {}

  void Put(const std::string& path, const std::string& bytes) { tp.prefix.Write(path, bytes); }
  std::string Get(const std::string& path) { return tp.prefix.Read(path); }
  bool Has(const std::string& path) { return tp.prefix.Exists(path); }

  // The family's temporary directory C:\TEMP recorded in the root databank, and the engine
  // initialised with it (run path C:\Prog).
  void InitWithTemp() {
    Put("C:\\FileLoc", "Temporary path=C:\\TEMP\r\n");
    tp.real_fs.CreateDirectories("C:\\TEMP");
    tp.real_fs.CreateDirectories("C:\\Data");
    db.InitDatabankAccess();
  }

  // Turns logging on with an empty log.
  void StartLog() { db.TrimDatabankLog(false); }
  void ClearLog() {
    if (Has(kLog)) tp.real_fs.Remove(kLog);
  }

  // The texts of the log's lines, without their time stamps.
  std::vector<std::string> LogTexts() {
    std::vector<std::string> texts;
    const std::string log = Get(kLog);
    size_t start = 0;
    while (start < log.size()) {
      const size_t end = log.find("\r\n", start);
      const std::string line = log.substr(start, end - start);
      const size_t bar = line.find("| ");
      texts.push_back(bar == std::string::npos ? "<no time stamp> " + line : line.substr(bar + 2));
      if (end == std::string::npos) break;
      start = end + 2;
    }
    return texts;
  }

  tovik::testing::TestPlatform tp;
  // Over the real file system; tests hook its calls to play another program, or fail them.
  tovik::testing::FaultyFileSystem fs;
  Databank db;
};

}  // namespace qen::databank
