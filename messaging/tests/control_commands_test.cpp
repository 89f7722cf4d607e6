// The shell's control commands as sent to the function server.
#include <string>
#include <vector>

#include "messaging/tests/messaging_fixture.h"

namespace qen::messaging::tests {
namespace {

using ControlCommandTest = MessagingTest;

// Runs ConvertControlCommand against the fixture's messaging object, then reads the queue file and
// the console log back as text. The expected entries hold both the source line and the "DO" action
// line, so the tests cover SendMessage's framing as well as the command texts. Numbers 0, 10 and
// -1 check that an unlisted command still queues an entry, with nothing after "DO ".
TEST_F(ControlCommandTest, EachCommandSendsItsLine) {
  struct Case {
    int32_t command;
    std::string output;
  };
  const std::vector<Case> cases = {
      {1, "Shell: IP,P"},
      {2, "Shell: Please synchronize"},
      {3, "Shell: Send ID"},
      {4, "Shell: Send ID List"},
      {5, "Shell: ID,P"},
      {6, "Shell: Remove,P"},
      {7, "Shell: Status,P"},
      {8, "Shell: Return, Tovik: Echo reply"},
      {9, "Shell: QEN Plug,P"},
      {0, ""},
      {10, ""},
      {-1, ""},
  };
  for (const Case& c : cases) {
    // Empties the queue so that Entries returns this case's entry alone.
    Delete(kPo);
    std::string source = "A1";
    messaging.ConvertControlCommand("Tovik", source, static_cast<ControlCommand>(c.command), "P");
    EXPECT_EQ(Entries(kPo), std::vector<std::string>{"SET SOURCE = A1\r\nDO " + c.output + "\r\n"})
        << c.command;
  }
}

TEST_F(ControlCommandTest, EmptySourceComesBackAsTheLocalId) {
  std::string source;
  messaging.ConvertControlCommand("Tovik", source, ControlCommand::kSendId, "");
  EXPECT_EQ(source, "10.0.0.7");
  EXPECT_EQ(Entries(kPo),
            std::vector<std::string>{"SET SOURCE = 10.0.0.7\r\nDO Shell: Send ID\r\n"});
}

TEST_F(ControlCommandTest, ConsoleLogShowsTheConversion) {
  // Called for its side effect: it switches console logging on, and without it no conversion lines
  // would be written.
  messaging.TrimConsoleLog(false);
  std::string source = "0.0.0.0";
  messaging.ConvertControlCommand("Tovik", source, ControlCommand::kStatus, "up");
  const std::string log = Read("C:\\Prog\\Console_use.log");
  const std::string conversion = kStamp +
                                 "Converted control command; output = [Shell: Status,up]\r\n" +
                                 kStamp + "AppName = Tovik\r\n" +            //
                                 kStamp + "SourceComputer = 10.0.0.7\r\n" +  //
                                 kStamp + "Command = 7\r\n" +                //
                                 kStamp + "Parameter = up\r\n";
  // Stops the test here if the log is too short, since the subtraction below would wrap around and
  // make substr throw.
  ASSERT_GE(log.size(), conversion.size());
  // Compared at the end of the log because SendMessage writes its own lines first.
  EXPECT_EQ(log.substr(log.size() - conversion.size()), conversion);
  EXPECT_TRUE(log.starts_with(kStamp + "Sent [SET SOURCE = 10.0.0.7\r\nDO Shell: Status,up]"));
}

}  // namespace
}  // namespace qen::messaging::tests
