// One interface module over a fresh drive prefix: program directory C:\Prog, temporary
// directory C:\TEMP (recorded in the root databank), queues in C:\q.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qen/databank.h>
#include <qen/interface_files.h>
#include "testing/test_platform.h"

namespace qen::interface_files::tests {

// The local ID as the status registry would give it; tests set it freely.
struct FakeLocalId : LocalIdSource {
  std::string id = "10.0.0.7";
  int calls = 0;
  std::string RetrieveLocalId() override {
    ++calls;
    return id;
  }
};

inline const std::string kCrLf = "\r\n";
// The header of every entry written while the fake clock stands at its start.
inline const std::string kHeader = "--- Entry by VMR Default on 12-31-2004 13:05:09.4375";
inline const std::string kStamp = "12-31-2004 13:05:09.4375| ";

// The names of the files in a folder (by Windows path) of a prefix, sorted.
std::vector<std::string> FilesIn(tovik::testing::TestPlatform& p, const std::string& folder);

class InterfaceTest : public ::testing::Test {
 protected:
  InterfaceTest() {
    p.prefix.Write("C:\\FileLoc", "Temporary path=C:\\TEMP\r\n");
    p.real_fs.CreateDirectories("C:\\TEMP");
    p.real_fs.CreateDirectories("C:\\q");
    files.SetLocalIdSource(&local_id);
  }

  std::string Read(const std::string& path) { return p.prefix.Read(path); }
  void Write(const std::string& path, const std::string& bytes) { p.prefix.Write(path, bytes); }
  void Delete(const std::string& path) {
    if (p.prefix.Exists(path)) p.real_fs.Remove(path);
  }
  // The names of the files in a folder (by Windows path), sorted.
  std::vector<std::string> FilesIn(const std::string& folder);

  tovik::testing::TestPlatform p;
  databank::Databank data{p.fs, p.clock, p.env};
  InterfaceFiles files{data, p.fs, p.clock, p.env};
  FakeLocalId local_id;
};

}  // namespace qen::interface_files::tests
