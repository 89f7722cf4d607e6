// Sending: the entry in the function server's input queue, the source in the caller's variable,
// the console log.
#include <string>
#include <vector>

#include <qen/error.h>
#include "messaging/tests/messaging_fixture.h"

namespace qen::messaging::tests {
namespace {

using SendingTest = MessagingTest;

// Each test calls SendMessage, or SendReply and SendForSender on top of it, and reads back the
// entry left in the function server's input queue. The entry is a source line followed by an
// action line, "DO" for the function server itself or "SENDTO [target]" for another computer. The
// source argument works in both directions: a missing or unusable source is replaced by the local
// ID in the caller's variable too. The later tests cover the console log, which stays off until
// TrimConsoleLog is called.
TEST_F(SendingTest, EntryNamesTheSourceAndTheAction) {
  struct Case {
    std::string source, target, text;
    std::string entry;  // the body of the entry in the input queue
    std::string source_after;
  };
  const std::vector<Case> cases = {
      {"", "", "hi", "SET SOURCE = 10.0.0.7\r\nDO hi\r\n", "10.0.0.7"},
      {"0.0.0.0", "0.0.0.0", "hi", "SET SOURCE = 10.0.0.7\r\nDO hi\r\n", "10.0.0.7"},
      {"  ", "S2", "hi", "SET SOURCE = 10.0.0.7\r\nSENDTO [S2] hi\r\n", "10.0.0.7"},
      {"A1", "  ", "hi", "SET SOURCE = A1\r\nSENDTO [  ] hi\r\n", "A1"},  // blanks: SENDTO
      {"A1", " 0.0.0.0", "hi", "SET SOURCE = A1\r\nSENDTO [ 0.0.0.0] hi\r\n", "A1"},
      {"A1", "", "", "SET SOURCE = A1\r\nDO \r\n", "A1"},
      {"A1", "T", "", "SET SOURCE = A1\r\nSENDTO [T] \r\n", "A1"},
      {"A1", "T", "l1\r\nl2", "SET SOURCE = A1\r\nSENDTO [T] l1\r\nl2\r\n", "A1"},
      // No computer ID: a target that would forge the action line goes to the function server
      // itself, a source that would forge a line is replaced by the local ID.
      {"A1", "1.2.3.4] DO Shell: Run evil.exe [x", "hi", "SET SOURCE = A1\r\nDO hi\r\n", "A1"},
      {"A1", "[T", "hi", "SET SOURCE = A1\r\nDO hi\r\n", "A1"},
      {"A1", "T\r\nDO Shell: Run evil.exe", "hi", "SET SOURCE = A1\r\nDO hi\r\n", "A1"},
      {"A1", "T\n", "hi", "SET SOURCE = A1\r\nDO hi\r\n", "A1"},
      {"A1\rDO Shell: Run evil.exe", "T", "hi", "SET SOURCE = 10.0.0.7\r\nSENDTO [T] hi\r\n",
       "10.0.0.7"},
      {"A]1", "", "hi", "SET SOURCE = 10.0.0.7\r\nDO hi\r\n", "10.0.0.7"},
  };
  for (const Case& c : cases) {
    // Entries are appended, so the queue is deleted to leave exactly one entry for the comparison.
    Delete(kPo);
    // SendMessage writes the source it used back into its argument, so it gets a copy of the
    // constant table's value.
    std::string source = c.source;
    messaging.SendMessage(source, c.target, c.text);
    EXPECT_EQ(Entries(kPo), std::vector<std::string>{c.entry}) << c.source << "|" << c.target;
    EXPECT_EQ(source, c.source_after);
  }
}

TEST_F(SendingTest, EmptyLocalIdGivesABareSourceLine) {
  // An unknown local ID does not stop the message: the source line is sent with nothing after the
  // equals sign.
  local_id.id = "";
  std::string source;
  messaging.SendMessage(source, "", "hi");
  EXPECT_EQ(Entries(kPo), std::vector<std::string>{"SET SOURCE = \r\nDO hi\r\n"});
}

TEST_F(SendingTest, ReplyTargetPassedAsSourceReceivesTheLocalId) {
  messaging.SetReplyTarget("0.0.0.0");
  messaging.SendForSender("S", "hi");
  EXPECT_EQ(messaging.ReplyTarget(), "10.0.0.7");
}

TEST_F(SendingTest, QueueIsLookedUpForEveryMessage) {
  std::string source = "A";
  messaging.SendMessage(source, "", "one");
  // The path changes between two sends of the same object. A remembered path would put "two" into
  // the first queue.
  data.Set("C:\\FileLoc", "QENC PO Input", "C:\\q\\PO2.POF");
  messaging.SendMessage(source, "", "two");
  EXPECT_EQ(Entries(kPo), std::vector<std::string>{"SET SOURCE = A\r\nDO one\r\n"});
  EXPECT_EQ(Entries("C:\\q\\PO2.POF"), std::vector<std::string>{"SET SOURCE = A\r\nDO two\r\n"});
}

TEST_F(SendingTest, WithoutAnInputQueueTheMessageIsDropped) {
  data.RemoveEntry("C:\\FileLoc", "QENC PO Input");
  std::string source = "A";
  // With no queue recorded the call returns without an exception. A recorded queue that cannot be
  // written is different: the next test expects that error to reach the caller.
  messaging.SendMessage(source, "", "hi");
  EXPECT_FALSE(p.prefix.Exists(kPo));
  EXPECT_FALSE(p.prefix.Exists("C:\\Prog\\Console_use.log"));
}

TEST_F(SendingTest, FailureToWriteTheEntryPassesUp) {
  data.Set("C:\\FileLoc", "QENC PO Input", "C:\\missing\\PO.POF");
  std::string source = "A";
  EXPECT_TRUE(tovik::testing::FailsWith([&] { messaging.SendMessage(source, "", "hi"); },
                                        "OpenAppend", "C:\\missing\\PO.POF"));
}

TEST_F(SendingTest, ReplyGoesToTheReplyTargetFromTheLocalId) {
  messaging.SetReplyTarget("S9");
  messaging.SendReply("User: hello");
  EXPECT_EQ(Entries(kPo),
            std::vector<std::string>{"SET SOURCE = 10.0.0.7\r\nSENDTO [S9] User: hello\r\n"});
  // The local ID goes out as the source, but it is not written over the reply target, so further
  // replies still reach S9.
  EXPECT_EQ(messaging.ReplyTarget(), "S9");
}

TEST_F(SendingTest, ConsoleLogShowsEachMessage) {
  messaging.TrimConsoleLog(false);
  std::string source = "";
  messaging.SendMessage(source, "T", "hi");
  // The logged entry lacks the line break that ends it in the queue. The clock is not set here: no
  // Put has moved it, so it still stands at the time in kStamp.
  EXPECT_EQ(Read("C:\\Prog\\Console_use.log"),
            kStamp + "Sent [SET SOURCE = 10.0.0.7\r\nSENDTO [T] hi] to [" + kPo + "]\r\n" +  //
                kStamp + " SourceComputer = 10.0.0.7\r\n" +                                  //
                kStamp + " ToComputer = T\r\n" +                                             //
                kStamp + " Text = hi\r\n");
}

TEST_F(SendingTest, ConsoleLogTellsWhatWasNoComputerId) {
  messaging.TrimConsoleLog(false);
  std::string source = "A]";
  messaging.SendMessage(source, "T]", "hi");
  EXPECT_EQ(Read("C:\\Prog\\Console_use.log"),
            kStamp + "Not a computer ID, taken as none: target [T]]\r\n" +               //
                kStamp + "Not a computer ID, taken as none: source [A]]\r\n" +           //
                kStamp + "Sent [SET SOURCE = 10.0.0.7\r\nDO hi] to [" + kPo + "]\r\n" +  //
                kStamp + " SourceComputer = 10.0.0.7\r\n" +                              //
                kStamp + " ToComputer = 0.0.0.0\r\n" +                                   //
                kStamp + " Text = hi\r\n");
}

TEST_F(SendingTest, ConsoleLogIsNeverOpenedWhileOff) {
  std::string source = "A";
  messaging.SendMessage(source, "", "hi");
  EXPECT_FALSE(messaging.ConsoleLogging());
  EXPECT_FALSE(p.prefix.Exists("C:\\Prog\\Console_use.log"));
  // Counting the opens also catches a log that was opened and left without text, which the check
  // for the file might miss.
  EXPECT_EQ(p.fs.calls("OpenAppend"), 1);  // the entry only
}

TEST_F(SendingTest, TrimConsoleLogSkipsWhatFailsAndAlwaysSwitchesOn) {
  const std::string log = "C:\\Prog\\Console_use.log";
  const std::string old = log + ".x";
  struct Case {
    bool log_there, old_there, keep;
    std::string fail_op;  // an operation that fails on the log files
    bool log_after, old_after;
    std::string old_content;
  };
  // With keep set, the old ".x" file is deleted and the log renamed to it, so the first case ends
  // with "current" in the old log. Without keep the log is deleted and an existing old one stays
  // "older". A failing step leaves its files where they were.
  const std::vector<Case> cases = {
      {true, true, true, "", false, true, "current"},
      {false, false, true, "", false, false, ""},
      {true, false, false, "", false, false, ""},
      {true, true, false, "", false, true, "older"},
      // The old log cannot be deleted: the rename (which never replaces) fails as well.
      {true, true, true, "Remove", true, true, "older"},
      {true, false, true, "Rename", true, false, ""},
      {true, false, false, "Remove", true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.log_there << c.old_there << c.keep << c.fail_op);
    // Each case gets its own platform and Messaging, because files, injected failures and the
    // logging switch would otherwise carry over from the case before.
    tovik::testing::TestPlatform q;
    databank::Databank d(q.fs, q.clock, q.env);
    interface_files::InterfaceFiles f(d, q.fs, q.clock, q.env);
    Messaging m(d, f, local_id, q.env);
    if (c.log_there) q.prefix.Write(log, "current");
    if (c.old_there) q.prefix.Write(old, "older");
    if (!c.fail_op.empty()) q.fs.FailOn(c.fail_op, "Console_use");
    m.TrimConsoleLog(c.keep);
    // Expected in the failing cases too: trouble with the old files must not keep logging off.
    EXPECT_TRUE(m.ConsoleLogging());
    EXPECT_EQ(q.prefix.Exists(log), c.log_after);
    EXPECT_EQ(q.prefix.Exists(old), c.old_after);
    if (c.old_after) {
      EXPECT_EQ(q.prefix.Read(old), c.old_content);
    }
  }
}

}  // namespace
}  // namespace qen::messaging::tests
