// Messaging over a fresh drive prefix: program directory C:\Prog, temporary directory C:\TEMP,
// the function server's input queue C:\q\PO.POF and the agent's interface file
// C:\q\Tovik.interface.POF, both recorded in the root databank.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qen/databank.h>
#include <qen/error.h>
#include <qen/interface_files.h>
#include <qen/messaging.h>
#include "testing/test_platform.h"

namespace qen::messaging::tests {

struct FakeLocalId : interface_files::LocalIdSource {
  std::string id = "10.0.0.7";
  bool fail = false;
  std::string RetrieveLocalId() override {
    if (fail) throw SystemError("Query", "C:\\q\\STATUS", "injected failure");
    return id;
  }
};

inline const std::string kPo = "C:\\q\\PO.POF";
inline const std::string kInbox = "C:\\q\\Tovik.interface.POF";
inline const std::string kStamp = "12-31-2004 13:05:09.4375| ";

class MessagingTest : public ::testing::Test {
 protected:
  MessagingTest() {
    p.prefix.Write("C:\\FileLoc", "Temporary path=C:\\TEMP\r\nQENC PO Input=" + kPo +
                                      "\r\nTovik interface=" + kInbox + "\r\n");
    p.real_fs.CreateDirectories("C:\\TEMP");
    p.real_fs.CreateDirectories("C:\\q");
    files.SetLocalIdSource(&local_id);
  }

  std::string Read(const std::string& path) { return p.prefix.Read(path); }
  void Delete(const std::string& path) {
    if (p.prefix.Exists(path)) p.real_fs.Remove(path);
  }
  // Appends an entry as another program of the family would.
  void Put(const std::string& text, const std::string& queue = kInbox) {
    std::string name = queue;
    files.WriteEntry(name, text);
    p.clock.Advance(0.25);  // each entry gets its own time stamp
  }
  // The bodies of the entries of a queue, in order.
  std::vector<std::string> Entries(const std::string& queue);

  tovik::testing::TestPlatform p;
  databank::Databank data{p.fs, p.clock, p.env};
  interface_files::InterfaceFiles files{data, p.fs, p.clock, p.env};
  FakeLocalId local_id;
  Messaging messaging{data, files, local_id, p.env};
};

}  // namespace qen::messaging::tests
