/*
 * Lays out a first-start installation in the test prefix, builds an agent on it and plays the
 * other side of the message files. Tests call Start, put messages in through Deliver, run a tick
 * and read the replies with TakeQueue, which empties the queue so that the next check sees new
 * entries only.
 */
#include "agent/tests/agent_fixture.h"

#include <qen/interface_files.h>

namespace tovik::agent {

AgentTest::AgentTest() {
  for (const char* folder : {"C:\\QENC", "C:\\Tovik", "C:\\TEMP", "C:\\NLU"}) {
    tp.real_fs.CreateDirectories(folder);
  }
  tp.prefix.Write(kRoot, testing::installation::kFirstStartRoot);
  tp.prefix.Write(kStatus, testing::installation::kStatusContent);
  Restart();
  // The agent pointer is read when the window unloads, so this still reaches the current agent
  // after a Restart.
  window.on_unload = [this] { agent->Form_Unload(); };
}

void AgentTest::Restart() {
  // The old agent was built on the old runtime, so it goes first.
  agent.reset();
  runtime = std::make_unique<qen::Runtime>(tp.platform);
  agent = std::make_unique<Agent>(*runtime, window);
}

void AgentTest::Start() {
  agent->Form_Load();
  TakeQueue();
}

void AgentTest::Deliver(const std::string& text) {
  const std::string entry =
      std::string(qen::interface_files::kEntryHeader) + "12-31-2004 13:05:09\r\n" + text + "\r\n";
  // Written back with the old content in front, so entries not yet read stay.
  tp.prefix.Write(kInbox, tp.prefix.Read(kInbox) + entry);
}

void AgentTest::DeliverFrom(const std::string& source, const std::string& message) {
  Deliver("SET SOURCE = " + source + "\r\n" + message);
}

std::vector<std::string> AgentTest::EntriesOf(const std::string& path) {
  return tp.prefix.EntryBodies(path);
}

std::vector<std::string> AgentTest::TakeQueue() {
  std::vector<std::string> entries = EntriesOf(kQueue);
  tp.prefix.Write(kQueue, "");
  return entries;
}

std::string AgentTest::Sent(const std::string& source, const std::string& action_line) {
  return "SET SOURCE = " + source + "\r\n" + action_line + "\r\n";
}

void AgentTest::SetRoot(const std::string& key, const std::string& value) {
  runtime->data().Set(kRoot, key, value);
}

void AgentTest::WriteFile(const std::string& path, const std::string& lines) {
  tp.prefix.Write(path, lines);
}

}  // namespace tovik::agent
