// An agent over a fresh test platform, with the family's files laid out in the temporary
// prefix: the root databank names the function server's queue, the agent's inbox, the STATUS
// databank (with a local ID) and a temporary directory. Tests put entries into the inbox as
// the shell does, drive the ticks themselves and read the function server's queue back.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qen/databank.h>
#include <qen/error.h>
#include <qen/runtime.h>
#include "agent/agent.h"
#include "agent/tests/fake_window.h"
#include "testing/agent_installation.h"
#include "testing/test_platform.h"

namespace tovik::agent {

using testing::installation::kFunctionServerDb;
using testing::installation::kInbox;
using testing::installation::kLocalId;
using testing::installation::kNluInbox;
using testing::installation::kQueue;
using testing::installation::kRoot;
using testing::installation::kStatus;
// A first start records the defaults in the program directory (C:\Prog in the tests).
inline constexpr const char* kSettings = "C:\\Prog\\Tovik.cfg";
inline constexpr const char* kFeatures = "C:\\Prog\\Features.Tovik.txt";

class AgentTest : public ::testing::Test {
 protected:
  AgentTest();

  // A fresh runtime and agent over the same files (a second program run).
  void Restart();
  // Start-up, then the queue is emptied so that tests see only what follows.
  void Start();

  // Appends an entry to the agent's inbox as the shell writes it: header, then the text's lines.
  void Deliver(const std::string& text);
  // "SET SOURCE = " source, CR LF, message.
  void DeliverFrom(const std::string& source, const std::string& message);

  // The bodies of the entries in an interface file (lines joined by CR LF, one after each),
  // and the entries of the function server's queue, which are removed.
  std::vector<std::string> EntriesOf(const std::string& path);
  std::vector<std::string> TakeQueue();

  // "SET SOURCE = " + source + CR LF + action line + CR LF: a sent entry's body.
  static std::string Sent(const std::string& source, const std::string& action_line);

  void SetRoot(const std::string& key, const std::string& value);
  void WriteFile(const std::string& path, const std::string& lines);  // CR LF after each line

  testing::TestPlatform tp;
  std::unique_ptr<qen::Runtime> runtime;
  FakeWindow window;
  std::unique_ptr<Agent> agent;
};

}  // namespace tovik::agent
