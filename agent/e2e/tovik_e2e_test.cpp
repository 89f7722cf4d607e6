// The real tovik program, headless in a temporary drive prefix, spoken to only through files:
// entries written into its interface file as the shell writes them, its answers read back from
// the function server's queue, its registration from the STATUS databank.
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/agent_installation.h"
#include "testing/child_process.h"
#include "testing/lockless_writers.h"
#include "testing/test_platform.h"

namespace tovik::agent {
namespace {

inline constexpr double kDeadlineSeconds = 20;

using tovik::testing::installation::kInbox;
using tovik::testing::installation::kLocalId;
using tovik::testing::installation::kNluInbox;
using tovik::testing::installation::kQueue;
using tovik::testing::installation::kStatus;

class TovikEndToEnd : public ::testing::Test {
 protected:
  TovikEndToEnd() {
    for (const auto& file : tovik::testing::installation::kFiles)
      prefix.Write(file.path, file.content);
  }

  std::vector<std::pair<std::string, std::string>> Environment() {
    std::vector<std::pair<std::string, std::string>> env = {{"QEN_PREFIX", prefix.host_dir()},
                                                            {"QT_QPA_PLATFORM", "offscreen"}};
    if (!notifications) env.emplace_back("QEN_NOTIFICATIONS", "off");
    return env;
  }
  std::string ErrorLog() { return prefix.host_dir() + "/tovik.err"; }

  // Appends one entry as the shell writes it, in one write.
  void Send(const std::string& source, const std::string& message) {
    const std::string entry =
        "--- Entry by VMR Default on 12-31-2004 13:05:09.5\r\n"
        "SET SOURCE = " +
        source + "\r\n" + message + "\r\n";
    std::ofstream(prefix.Host(kInbox), std::ios::binary | std::ios::app) << entry;
  }

  std::vector<std::string> Entries(const std::string& path) { return prefix.EntryBodies(path); }

  // Waits for the queue to hold n entries; the n-th, or "" when it never came.
  std::string WaitForQueueEntry(size_t n) {
    std::vector<std::string> entries;
    testing::WaitUntil(kDeadlineSeconds, [&] {
      entries = Entries(kQueue);
      return entries.size() >= n;
    });
    return entries.size() >= n ? entries[n - 1] : "";
  }

  // The value of a STATUS key, trimmed, as the family reads it.
  std::string Status(const std::string& key) { return prefix.Value(kStatus, key); }

  static std::string Sent(const std::string& source, const std::string& action_line) {
    return "SET SOURCE = " + source + "\r\n" + action_line + "\r\n";
  }

  void Conversation();

  testing::TempPrefix prefix;
  bool notifications = true;
};

void TovikEndToEnd::Conversation() {
  testing::BackgroundProcess tovik({TOVIK_PATH}, Environment(), ErrorLog());

  // Start-up: the announcement, and the agent registered as running.
  EXPECT_EQ(WaitForQueueEntry(1), Sent(kLocalId, "DO Shell: Return,Tovik:Checks up"));
  EXPECT_EQ(Status("Tovik running"), "Yes");
  EXPECT_EQ(Status("Tovik ID"), "Tovik QEN guidance program v102");
  const std::string path = Status("Tovik path");
  EXPECT_TRUE(path.size() > 10 && path.rfind("\\tovik.EXE") == path.size() - 10) << path;

  Send("PC-1", "Checks up");
  EXPECT_EQ(WaitForQueueEntry(2),
            Sent(kLocalId, "SENDTO [PC-1] User: Tovik communcation link fully operational"));

  Send("PC-1", "?");
  EXPECT_EQ(WaitForQueueEntry(3), Sent(kLocalId,
                                       "SENDTO [PC-1] User:Tovik QEN guidance program\r\n"
                                       "Tovik: Bye\r\n"
                                       "Tovik: Checks up\r\n"
                                       "Tovik: Mouseover, anObject\r\n"
                                       "Tovik: Open the mail\r\n"
                                       "Tovik: anyQuestion"));

  // A feature goes to the function server on behalf of its sender.
  Send("PC-2", "Open the mail");
  EXPECT_EQ(WaitForQueueEntry(4), Sent("PC-2", "DO RUN mail.exe"));

  // Anything else goes to the language-understanding handler, not to the function server.
  Send("PC-1", "What is a wolf?");
  std::vector<std::string> nlu;
  testing::WaitUntil(kDeadlineSeconds, [&] { return !(nlu = Entries(kNluInbox)).empty(); });
  EXPECT_EQ(nlu, std::vector<std::string>{"Tovik,What is a wolf?\r\n"});

  // A mouse-over rest is told once, a second after the report.
  Send("PC-1", "MOUSEOVER, Command(1)");
  EXPECT_EQ(WaitForQueueEntry(5), Sent(kLocalId,
                                       "SENDTO [PC-1] User: The mouse stopped on "
                                       "Command(1)"));

  Send("PC-3", "bye");
  EXPECT_EQ(tovik.Wait(kDeadlineSeconds), 0);
  const std::vector<std::string> entries = Entries(kQueue);
  ASSERT_EQ(entries.size(), 6u);  // the rest was told only once
  EXPECT_EQ(entries[5], Sent(kLocalId, "SENDTO [PC-3] User: Bye!"));
  EXPECT_EQ(Status("Tovik running"), "No");
  EXPECT_EQ(prefix.Read(kInbox), "");  // every message was taken
}

TEST_F(TovikEndToEnd, AConversationFromStartToGoodbye) { Conversation(); }

// Without change notifications both timers poll, and the conversation is the same.
TEST_F(TovikEndToEnd, AConversationWithoutNotificationsIsTheSame) {
  notifications = false;
  Conversation();
}

// Programs that take no lock (the peer, one opening per message; a shell's >>) write many
// messages into the agent's interface file while it answers and removes them: each is answered
// once.
TEST_F(TovikEndToEnd, EveryMessageOfWritersThatTakeNoLockIsAnsweredOnce) {
  // Where plain appends may write over each other, the writers take turns.
  const bool turns = !testing::PlainAppendsMayMeet();
  constexpr int kEach = 150;
  testing::BackgroundProcess tovik({TOVIK_PATH}, Environment(), ErrorLog());
  ASSERT_EQ(WaitForQueueEntry(1), Sent(kLocalId, "DO Shell: Return,Tovik:Checks up"));

  const std::string inbox = prefix.Host(kInbox);
  std::vector<testing::Program> writers = {
      {{PEER_PATH, "messages", inbox, "P", "0", std::to_string(kEach), "!"}, ""},
      {{PEER_PATH, "messages", inbox, "Q", "0", std::to_string(kEach), "!"}, ""}};
  if (auto shell = testing::ShellAppends(SHELL_PATH, inbox,
                                         "--- Entry\\r\\nSET SOURCE = S%d\\r\\n!\\r\\n", kEach)) {
    writers.push_back(*shell);
  }
  for (const auto& result : testing::RunPrograms(writers, turns)) {
    EXPECT_EQ(result.exit_code, 0) << result.err;
  }
  const size_t expected = writers.size() * kEach;
  // For as long as the agent keeps answering (one at a time, slowly under an emulator).
  for (size_t answers = Entries(kQueue).size(); answers < 1 + expected;) {
    size_t now = answers;
    testing::WaitUntil(kDeadlineSeconds, [&] { return (now = Entries(kQueue).size()) > answers; });
    if (now == answers) break;
    answers = now;
  }

  std::map<std::string, int> answered;
  for (const std::string& entry : Entries(kQueue)) ++answered[entry];
  for (const auto& source : {"P", "Q", "S"}) {
    for (int n = 0; n < kEach && (source[0] != 'S' || writers.size() == 3); ++n) {
      const std::string from = source + std::to_string(n);
      EXPECT_EQ(answered[Sent(kLocalId, "SENDTO [" + from + "] User:!!")], 1) << from;
    }
  }
  EXPECT_EQ(Entries(kQueue).size(), 1 + expected);
  Send("PC-3", "bye");
  EXPECT_EQ(tovik.Wait(kDeadlineSeconds), 0);
}

// Bored, the agent polls every two seconds; woken by the change of its interface file, it
// answers at once. The bound tells the two apart and says nothing of speed: a polling agent
// would keep within it only one time in four.
TEST_F(TovikEndToEnd, ABoredAgentAnswersWellWithinItsPollingInterval) {
  testing::BackgroundProcess tovik({TOVIK_PATH}, Environment(), ErrorLog());
  ASSERT_EQ(WaitForQueueEntry(1), Sent(kLocalId, "DO Shell: Return,Tovik:Checks up"));
  // From the opening 500 ms, fifteen empty polls (600 ms ... 2000 ms, 19.5 s) make it bored.
  std::this_thread::sleep_for(std::chrono::milliseconds(20500));
  const auto sent = std::chrono::steady_clock::now();
  Send("PC-5", "Checks up");
  std::vector<std::string> entries;
  testing::WaitUntil(kDeadlineSeconds, [&] { return (entries = Entries(kQueue)).size() >= 2; });
  const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - sent;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1],
            Sent(kLocalId, "SENDTO [PC-5] User: Tovik communcation link fully operational"));
  EXPECT_LT(waited.count(), 0.5);
  Send("PC-5", "bye");
  EXPECT_EQ(tovik.Wait(kDeadlineSeconds), 0);
}

TEST_F(TovikEndToEnd, TerminationFromOutsideClosesTheAgentTheOrdinaryWay) {
  testing::BackgroundProcess tovik({TOVIK_PATH}, Environment(), ErrorLog());
  ASSERT_EQ(WaitForQueueEntry(1), Sent(kLocalId, "DO Shell: Return,Tovik:Checks up"));
  Send("PC-4", "Checks up");
  ASSERT_NE(WaitForQueueEntry(2), "");
  tovik.Terminate();
  EXPECT_EQ(tovik.Wait(kDeadlineSeconds), 0);
  EXPECT_EQ(WaitForQueueEntry(3), Sent(kLocalId, "SENDTO [PC-4] User: Bye!"));
  EXPECT_EQ(Status("Tovik running"), "No");
}

TEST_F(TovikEndToEnd, HelpTellsWhereTheFilesLiveAndHowToTalkToIt) {
  const std::string root = prefix.Read("C:\\FileLoc");
  const testing::ChildResult r = testing::RunChild({TOVIK_PATH, "--help"}, "", Environment());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("Usage: tovik"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(prefix.host_dir()), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("drive_c"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Tovik interface"), std::string::npos) << r.out;
  EXPECT_EQ(prefix.Read("C:\\FileLoc"), root);  // asking for help starts nothing
}

// Start-up waits for Upkeep, which never registers (a program that ends at once, here tovik
// asked for its help): a termination then ends the wait, and the agent says goodbye and ends
// without having announced itself or registered as running.
TEST_F(TovikEndToEnd, TerminationDuringTheStartUpWaitEndsTheAgent) {
  std::string status = std::string("Local ID=") + kLocalId +
                       "\r\nUpkeep path=" + prefix.WindowsPath(TOVIK_PATH) + " --help\r\n";
  for (int i = 0; status.size() <= 31000; ++i) {
    status += "Filler " + std::to_string(i) + "=" + std::string(60, 'x') + "\r\n";
  }
  prefix.Write(kStatus, status);
  testing::BackgroundProcess tovik({TOVIK_PATH}, Environment(), ErrorLog());
  ASSERT_TRUE(testing::WaitUntil(kDeadlineSeconds, [&] {
    std::ifstream err(ErrorLog());
    const std::string said((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    return said.find("too big") != std::string::npos;
  }));
  tovik.Terminate();
  // Without the close request ending the wait, it would go on for its whole minute.
  EXPECT_EQ(tovik.Wait(10), 0);
  EXPECT_EQ(Entries(kQueue), std::vector<std::string>{Sent(kLocalId, "DO User: Bye!")});
  EXPECT_EQ(Status("Tovik running"), "No");
}

}  // namespace
}  // namespace tovik::agent
