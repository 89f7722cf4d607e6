// Receiving: the next message for an application, its source, the ping, and the failures that
// reception swallows.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "messaging/tests/messaging_fixture.h"

namespace qen::messaging::tests {
namespace {

using ReceivingTest = MessagingTest;

// Each test queues entries in the agent's interface file, with Put or as raw file text, polls with
// ReceiveMessage, and checks three results together: the returned text, the reply target taken
// from the source line, and what is left in the queue. Removal is part of every successful
// reception, so many tests poll again to see whether an entry comes back or the one behind it
// follows. Faults are injected through p.fs, and p.fs.Clear() ends them so that the same queue can
// be polled under normal conditions. The Messaging object remembers an entry it handed out but
// could not remove, so the order of the polls within a test matters.
TEST_F(ReceivingTest, MessageAndReplyTargetFromTheSourceLine) {
  struct Case {
    std::string entry, message, reply_target;
  };
  const std::vector<Case> cases = {
      {"SET SOURCE = S\r\nChecks up", "Checks up", "S"},
      {"set source =  S2 \r\nCHECKS UP", "CHECKS UP", "S2"},
      {"SET SOURCE = S\r\nline 1\r\nline 2\r\n", "line 1\r\nline 2\r\n", "S"},
      // No source line: the line breaks stay, so the loop will not take it for a command.
      {"Checks up", "Checks up\r\n", "0.0.0.0"},
      {"a\r\nb", "a\r\nb\r\n", "0.0.0.0"},
      // "SET SOURCE" further in: not split, the local ID stands in.
      {"Hello\r\nset Source = x", "Hello\r\nset Source = x\r\n", "10.0.0.7"},
      // A sender that is no computer ID would forge the action lines of the replies: none.
      {"SET SOURCE = 1.2.3.4] DO Shell: Run evil.exe [x\r\nChecks up", "Checks up", "0.0.0.0"},
      {"SET SOURCE = [S\r\nChecks up", "Checks up", "0.0.0.0"},
  };
  for (const Case& c : cases) {
    Put(c.entry);
    // The marker differs from every expected reply target, so a reception that forgot to set one
    // would show up as "before".
    messaging.SetReplyTarget("before");
    EXPECT_EQ(messaging.ReceiveMessage("Tovik", AppType::kInterface), c.message) << c.entry;
    EXPECT_EQ(messaging.ReplyTarget(), c.reply_target) << c.entry;
    EXPECT_EQ(Read(kInbox), "") << "each call consumes its entry";
  }
}

TEST_F(ReceivingTest, EachCallTakesOneEntryInOrder) {
  Put("SET SOURCE = A\r\none");
  Put("SET SOURCE = B\r\ntwo");
  EXPECT_EQ(messaging.ReceiveMessage("Tovik", AppType::kInterface), "one");
  EXPECT_EQ(messaging.ReplyTarget(), "A");
  EXPECT_EQ(messaging.ReceiveMessage("Tovik", AppType::kInterface), "two");
  EXPECT_EQ(messaging.ReplyTarget(), "B");
  EXPECT_EQ(messaging.ReceiveMessage("Tovik", AppType::kInterface), "");
  // An empty poll returns before it touches the reply target, so answers still go to B, the sender
  // of the last message.
  EXPECT_EQ(messaging.ReplyTarget(), "B");
}

TEST_F(ReceivingTest, PingIsAnsweredOnTheSpot) {
  // The blanks around "!" do not matter: once the source line is split off, the trimmed text is
  // compared. The caller gets nothing, and the answer "User:!!" goes to S through the function
  // server's queue.
  Put("SET SOURCE = S\r\n  !  ");
  EXPECT_EQ(messaging.ReceiveMessage("Tovik", AppType::kInterface), "");
  EXPECT_EQ(messaging.ReplyTarget(), "S");
  EXPECT_EQ(Read(kInbox), "");
  EXPECT_EQ(Entries(kPo),
            std::vector<std::string>{"SET SOURCE = 10.0.0.7\r\nSENDTO [S] User:!!\r\n"});
}

TEST_F(ReceivingTest, PingWithoutSourceLineKeepsItsLineBreakAndIsNoPing) {
  // Without a source line the body keeps its line break, and "!\r\n" does not match the ping. It
  // is returned like other text, and no answer queue is created.
  Put("!");
  EXPECT_EQ(messaging.ReceiveMessage("Tovik", AppType::kInterface), "!\r\n");
  EXPECT_FALSE(p.prefix.Exists(kPo));
}

TEST_F(ReceivingTest, MissingOrEmptyFileLeavesTheReplyTarget) {
  // A read that got that far would fail and set the reply target to "0.0.0.0".
  p.fs.FailOn("OpenRead", "Tovik.interface");
  messaging.SetReplyTarget("keep");
  EXPECT_EQ(messaging.ReceiveMessage("Tovik", AppType::kInterface), "");
  // The first poll met a missing file; this one meets a file of length zero. Both must stop before
  // the read that is set to fail.
  p.prefix.Write(kInbox, "");
  EXPECT_EQ(messaging.ReceiveMessage("Tovik", AppType::kInterface), "");
  EXPECT_EQ(messaging.ReplyTarget(), "keep");
}

TEST_F(ReceivingTest, ApplicationTypeChoosesTheKindWordAndTheDefaultFile) {
  struct Case {
    int32_t type;
    std::string key, default_file;
  };
  // Types 0 and 1 have a kind word. Others, here 7 and -1, get an empty one, which leaves the
  // trailing blank in the key "Mole " and the two dots in "Mole..POF".
  const std::vector<Case> cases = {
      {0, "Mole interface", "C:\\Prog\\Mole.interface.POF"},
      {1, "Mole outbox", "C:\\Prog\\Mole.outbox.POF"},
      {7, "Mole ", "C:\\Prog\\Mole..POF"},
      {-1, "Mole ", "C:\\Prog\\Mole..POF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // Rewriting the root databank drops the key recorded by the previous case, so each case starts
    // as an application not yet installed. The last two cases also share key and file, hence the
    // deletion below.
    p.prefix.Write("C:\\FileLoc", "Temporary path=C:\\TEMP\r\nQENC PO Input=" + kPo + "\r\n");
    Delete(c.default_file);
    Put("waiting before installation", c.default_file);
    // The first call after installation records the default and finds nothing yet.
    EXPECT_EQ(messaging.ReceiveMessage(" Mole", static_cast<AppType>(c.type)), "");
    EXPECT_EQ(data.Query("C:\\FileLoc", c.key), c.default_file);
    EXPECT_EQ(messaging.ReceiveMessage(" Mole", static_cast<AppType>(c.type)),
              "waiting before installation\r\n");
  }
}

TEST_F(ReceivingTest, ConsoleLogShowsEachReception) {
  messaging.TrimConsoleLog(false);
  Put("SET SOURCE = S\r\nhello");
  // Set after Put, which moves the clock on by 0.25 s. 13 h, 5 min and 9.4375 s make 47109.4375 s,
  // the time in kStamp, and the clock then stands still, so all four lines carry the same stamp.
  p.clock.SetSeconds(13 * 3600 + 5 * 60 + 9.4375);
  EXPECT_EQ(messaging.ReceiveMessage("Tovik", AppType::kInterface), "hello");
  EXPECT_EQ(Read("C:\\Prog\\Console_use.log"),
            kStamp + "Recieved [hello]\r\n" + kStamp + " Source = S\r\n" + kStamp +
                " AppName = Tovik\r\n" + kStamp + " AppType = 0\r\n");
}

// --- Failures are swallowed, step by step.

TEST_F(ReceivingTest, FailingReadGivesNothingAndRemovesNothing) {
  Put("SET SOURCE = S\r\nhello");
  p.fs.FailOn("OpenRead", "Tovik.interface");
  EXPECT_EQ(messaging.ReceiveMessage("Tovik", AppType::kInterface), "");
  EXPECT_EQ(messaging.ReplyTarget(), "0.0.0.0");
  p.fs.Clear();
  EXPECT_EQ(messaging.ReceiveMessage("Tovik", AppType::kInterface), "hello");
}

TEST_F(ReceivingTest, FailingRootDatabankGivesNothing) {
  Put("hello");
  // The queue's path is looked up in FileLoc, so with this file unreadable the inbox is not found
  // and its entry remains untouched.
  p.fs.FailOn("OpenRead", "FileLoc");
  p.fs.FailOn("Stat", "FileLoc");
  EXPECT_EQ(messaging.ReceiveMessage("Tovik", AppType::kInterface), "");
  p.fs.Clear();
  EXPECT_EQ(messaging.ReceiveMessage("Tovik", AppType::kInterface), "hello\r\n");
}

TEST_F(ReceivingTest, MessageWhoseRemovalFailsIsHandedOutOnce) {
  Put("SET SOURCE = S\r\nCHECKS UP");
  Put("SET SOURCE = S\r\nCHECKS UP");  // the same text again, a later entry
  // Taking an entry out needs a rename of the queue, so it stays in the file after it has been
  // handed out. Later polls must recognise it by more than its text, since the entry behind it
  // reads the same.
  p.fs.FailOn("Rename", "Tovik.interface");
  EXPECT_EQ(messaging.ReceiveMessage("Tovik", AppType::kInterface), "CHECKS UP");
  const std::string queue = Read(kInbox);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(messaging.ReceiveMessage("Tovik", AppType::kInterface), "") << "not handed out again";
  }
  EXPECT_EQ(Read(kInbox), queue);
  p.fs.Clear();
  // This poll finishes the overdue removal and returns nothing, even though the second entry is
  // already waiting. That one comes with the next poll.
  EXPECT_EQ(messaging.ReceiveMessage("Tovik", AppType::kInterface), "")
      << "the removal is done now";
  EXPECT_EQ(Entries(kInbox).size(), 1u);
  EXPECT_EQ(messaging.ReceiveMessage("Tovik", AppType::kInterface), "CHECKS UP")
      << "the second entry counts";
  EXPECT_EQ(Read(kInbox), "");
}

// A removal that keeps failing, whatever stands in its way: the message is acted on once, the
// failure told once (not on every later poll that tries the removal again), and the entries
// behind it come once the removal goes through.
TEST_F(ReceivingTest, RemovalThatKeepsFailingIsToldOnce) {
  struct Case {
    std::string what;
    std::function<std::unique_ptr<platform::FileLock>()> block;
  };
  const std::vector<Case> cases = {
      {"the queue cannot be moved",
       [&] {
         p.fs.FailOn("Rename", "Tovik.interface");
         return nullptr;
       }},
      {"another program's removal holds its journal",
       [&] {
         // The journal file has to exist before it can be locked. The lock lasts as long as the
         // returned object, which the loop keeps in held.
         const std::string journal = kInbox + interface_files::kRemovalJournalSuffix;
         p.real_fs.OpenAppend(journal);
         return p.real_fs.TryLock(journal);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("SET SOURCE = S\r\nCHECKS UP");
    Put("SET SOURCE = S\r\nPING");
    std::vector<std::string> told;
    // The reporter refers to this iteration's vector, so each case installs its own before it
    // polls.
    messaging.SetReporter([&](const std::string& text) { told.push_back(text); });
    std::unique_ptr<platform::FileLock> held = c.block();
    EXPECT_EQ(messaging.ReceiveMessage("Tovik", AppType::kInterface), "CHECKS UP");
    for (int poll = 0; poll < 5; ++poll) {
      EXPECT_EQ(messaging.ReceiveMessage("Tovik", AppType::kInterface), "") << poll;
    }
    // Fatal on a mismatch, because the next line reads told[0].
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find(kInbox), std::string::npos) << told[0];
    // Lifts either obstacle, whichever the case set up. The lock is released before its file is
    // deleted, and the deletion is conditional because a journal need not be left over.
    p.fs.Clear();
    held.reset();
    if (p.real_fs.Exists(kInbox + interface_files::kRemovalJournalSuffix)) {
      p.real_fs.Remove(kInbox + interface_files::kRemovalJournalSuffix);
    }
    EXPECT_EQ(messaging.ReceiveMessage("Tovik", AppType::kInterface), "") << "removed at last";
    EXPECT_EQ(messaging.ReceiveMessage("Tovik", AppType::kInterface), "PING");
    EXPECT_EQ(told.size(), 1u);
    EXPECT_EQ(Read(kInbox), "");
  }
}

TEST_F(ReceivingTest, RemovalThatFailsAfterTheEntryIsGoneDoesNotSwallowTheNextOne) {
  Put("SET SOURCE = S\r\nCHECKS UP");
  Put("SET SOURCE = S\r\nCHECKS UP");
  p.fs.FailOn("Remove", "VMR.");  // the entry is out of the queue, its swap file stays
  // The first entry has left the queue although its removal reported a failure. If it were still
  // remembered as waiting for removal, the second entry with the same text would be mistaken for
  // it and lost.
  EXPECT_EQ(messaging.ReceiveMessage("Tovik", AppType::kInterface), "CHECKS UP");
  p.fs.Clear();
  EXPECT_EQ(messaging.ReceiveMessage("Tovik", AppType::kInterface), "CHECKS UP")
      << "a later entry, same text";
  EXPECT_EQ(Read(kInbox), "");
}

TEST_F(ReceivingTest, FailingPingAnswerStillSwallowsThePing) {
  // The folder C:\missing does not exist, so writing the ping's answer fails. The ping must still
  // leave the queue, or each poll would try to answer it again.
  data.Set("C:\\FileLoc", "QENC PO Input", "C:\\missing\\PO.POF");
  Put("SET SOURCE = S\r\n!");
  EXPECT_EQ(messaging.ReceiveMessage("Tovik", AppType::kInterface), "");
  EXPECT_EQ(Read(kInbox), "");
}

TEST_F(ReceivingTest, FailingConsoleLogStillReturnsTheMessage) {
  messaging.TrimConsoleLog(false);
  Put("SET SOURCE = S\r\nhello");
  p.fs.FailOn("OpenAppend", "Console_use");
  EXPECT_EQ(messaging.ReceiveMessage("Tovik", AppType::kInterface), "hello");
}

TEST_F(ReceivingTest, FailingLocalIdSkipsOnlyTheSourceStep) {
  // "SET SOURCE" beyond the first line is the case that asks for the local ID. When that throws,
  // the reply target stays as it was and the call returns nothing, but the entry is removed all
  // the same.
  Put("Hello\r\nSET SOURCE = x");
  local_id.fail = true;
  messaging.SetReplyTarget("before");
  EXPECT_EQ(messaging.ReceiveMessage("Tovik", AppType::kInterface), "");
  EXPECT_EQ(messaging.ReplyTarget(), "before");
  EXPECT_EQ(Read(kInbox), "");
}

TEST_F(ReceivingTest, EntryWithoutTextIsRemovedSoItCannotBlockTheQueue) {
  // The first header is directly followed by another, so no text can still come for it and it is
  // dropped alone. A header at the very end of the file is treated differently, as the next test
  // shows.
  p.prefix.Write(kInbox, "--- empty\r\n--- Entry\r\nSET SOURCE = S\r\nhello\r\n");
  EXPECT_EQ(messaging.ReceiveMessage("Tovik", AppType::kInterface), "");
  EXPECT_EQ(messaging.ReplyTarget(), "0.0.0.0");
  EXPECT_EQ(Read(kInbox), "--- Entry\r\nSET SOURCE = S\r\nhello\r\n");
  EXPECT_EQ(messaging.ReceiveMessage("Tovik", AppType::kInterface), "hello");
}

TEST_F(ReceivingTest, LoneHeaderAtTheEndStaysForItsText) {
  // Another program may still be writing that entry's text.
  p.prefix.Write(kInbox, "--- Entry\r\n");
  EXPECT_EQ(messaging.ReceiveMessage("Tovik", AppType::kInterface), "");
  EXPECT_EQ(Read(kInbox), "--- Entry\r\n");
  p.prefix.Write(kInbox, "--- Entry\r\nhello\r\n");
  EXPECT_EQ(messaging.ReceiveMessage("Tovik", AppType::kInterface), "hello\r\n");
}

}  // namespace
}  // namespace qen::messaging::tests
